# shellcheck shell=bash
# Runs cut short: a fixture whose every file can be followed by its content,
# runs under strace with a path forced and killed at a chosen call, and the
# check that nothing was lost.

load each-call.sh

# The strace options that force each path: none (the filesystem's own),
# no no-replace rename (the hard link), no hard links either (the checked
# rename), as strace's fault injection makes them missing.
# shellcheck disable=SC2034 # for the suites that load this file
FORCE=(""
       "-e inject=renameat2:error=EINVAL"
       "-e inject=renameat2:error=EINVAL -e inject=link,linkat:error=EPERM")

# sleep_random SPAN: sleeps a random moment within the first three quarters
# of SPAN ns, the time a run took alone, so that a kill or cut after it
# comes during a run, though the run may go faster this time; delay is then
# that moment, in ns.
sleep_random() {
    delay=$(((RANDOM << 30 | RANDOM << 15 | RANDOM) % ($1 * 3 / 4)))
    sleep "$((delay / 1000000000)).$(printf '%09d' $((delay % 1000000000)))"
}

# unchanged: the folder holds the fixture's names, each as it was, and no
# file is left under two names.
unchanged() {
    local linked
    # shellcheck disable=SC2012 # the fixture's names are plain
    ls -A | diff - "$BATS_TEST_TMPDIR/originals" || return
    linked=$(find . -type f -links +1) || return
    [ -z "$linked" ] || { echo "under two names: $linked"; return 1; }
}

# make_fixture names what killed_at and a suite's own loops call to make a
# fresh fixture: fresh_fixture, unless the suite's setup names one that
# makes it on the filesystem under test.
make_fixture=fresh_fixture

# check WHEN LAST [complete]: nothing of the fixture is lost or copied;
# else the faults are printed, then when they were found, WHEN, and it fails.
check() {
    "$BATS_TEST_DIRNAME/check-folder" "$2" "$BATS_TEST_TMPDIR/originals" "${@:3}" ||
        { echo "$1"; return 1; }
}

# faulty LAST STRACE-OPTIONS...: one run with the last index LAST, under
# strace. The options come as strings of words, as FORCE holds them.
faulty() {
    local last=$1 options
    shift
    read -ra options <<<"$*"
    traced /dev/null "${options[@]}" "$RENUMBER" <<<"$last"
}

# killed_at FORCE CALL: kills a run at each CALL it makes in turn, then runs
# again the same way: nothing may be lost at any point, and the second run
# must finish the job.
killed_at() {
    local force=$1 call=$2 calls options
    read -ra options <<<"$force"
    each_call "$make_fixture" 4 "$call" killed_and_rerun "${options[@]}"
    [ "$calls" -gt 0 ] || { echo "a run makes no $call call to kill it at"; return 1; }
}

# killed_and_rerun LAST CALL K STRACE-OPTION...: a run killed at its Kth
# CALL, and the run after it, on a fresh fixture.
killed_and_rerun() {
    local last=$1 call=$2 k=$3 status=0
    shift 3
    "$make_fixture" "$last"
    # shellcheck disable=SC2310 # faulty's status is the run's
    faulty "$last" "$@" -e "inject=$call:signal=KILL:when=$k" 2>/dev/null || status=$?
    [ "$status" -eq 137 ] || { echo "not killed at $call $k: status $status"; return 1; }
    check "after the kill at $call $k" "$last"
    rerun "$last" "$@"
    check "after the run that followed the kill at $call $k" "$last" complete
}

# rerun LAST STRACE-OPTION...: faulty, where the run may well fail (it finds
# the names that the run before it moved), and only what it left counts.
rerun() {
    # shellcheck disable=SC2310 # faulty's status is the run's
    faulty "$@" >/dev/null 2>&1 || true
}

# refused_when_sticky FORCE...: the fixture of index 0, in the current
# folder, made as in /tmp: anyone may write the folder, and the files, which
# are root's; nobody may link them there, but remove neither name after.
# Run as nobody on each path FORCE takes, every rename is refused before
# any link, and no second name is left. For root alone.
refused_when_sticky() {
    local as_user force options
    chmod 1777 .
    chmod 666 ./*
    as_nobody
    for force in "$@"; do
        read -ra options <<<"$force"
        run --separate-stderr traced /dev/null "${options[@]}" "${as_user[@]}" <<<0
        [ "$status" -eq 1 ] || { echo "forced with '$force': status $status"; return 1; }
        [ "${#stderr_lines[@]}" -eq 4 ]
        [ "${stderr_lines[0]}" = "renumber: cannot rename 'sample.in' to '.1.in': Operation not permitted" ]
        # shellcheck disable=SC2012 # the fixture's names are plain
        ls -A | diff - "$BATS_TEST_TMPDIR/originals"
    done
}

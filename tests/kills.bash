# shellcheck shell=bash
# Runs cut short: a fixture whose every file can be followed by its content,
# runs under strace with the paths forced and killed at a chosen call, and
# the check that nothing was lost.

# No-replace renames missing, then hard links missing too, as strace's fault
# injection makes them; the empty way is the filesystem as it is.
# shellcheck disable=SC2034 # for the suites that load this file
WAYS=(""
      "-e inject=renameat2:error=EINVAL"
      "-e inject=renameat2:error=EINVAL -e inject=link,linkat:error=EPERM")

# fresh_folder: an empty folder, data, in the case's temporary folder, to
# work in.
fresh_folder() {
    cd "$BATS_TEST_TMPDIR" && rm -rf data && mkdir data && cd data || return
}

# fixture LAST: the sample pair and test pairs 0 through LAST, their first
# names kept beside the folder for check.
fixture() {
    files sample.in sample.out
    pairs 0 "$1"
    # shellcheck disable=SC2012 # the fixture's names are plain
    ls -A >"$BATS_TEST_TMPDIR/originals"
}

# fresh_fixture LAST: the fixture, in a fresh folder. A suite whose folder
# must be made some other way defines its own.
fresh_fixture() {
    fresh_folder && fixture "$1"
}

# check COUNT [complete]: nothing of the fixture is lost or copied.
check() {
    "$BATS_TEST_DIRNAME/check-folder" "$1" "$BATS_TEST_TMPDIR/originals" "${@:2}"
}

# faulty COUNT STRACE-OPTIONS...: one run with the count, under strace. The
# options come as strings of words, as WAYS holds them.
faulty() {
    local count=$1 options
    shift
    read -ra options <<<"$*"
    # A sanitized build's leak checker cannot run under ptrace.
    ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null "${options[@]}" "$RENUMBER" <<<"$count"
}

# count_calls WAY CALL: sets calls to how many times a whole run on a fresh
# fixture makes CALL, the way given. It runs in the caller's shell, not in
# a subshell, as a suite's fresh_fixture may remount the folder.
count_calls() {
    local options
    read -ra options <<<"$1"
    fresh_fixture 4
    ASAN_OPTIONS=detect_leaks=0 strace -qq -o "$BATS_TEST_TMPDIR/counted" "${options[@]}" \
        "$RENUMBER" <<<4 >/dev/null 2>&1 || true
    calls=$(grep -c "^$2(" "$BATS_TEST_TMPDIR/counted" || true)
}

# killed_at WAY CALL: kills a run at each CALL it makes in turn, then runs
# again the same way: nothing may be lost at any point, and the second run
# must finish the job.
killed_at() {
    local way=$1 call=$2 k status calls
    count_calls "$way" "$call"
    [ "$calls" -gt 0 ] || { echo "a run makes no $call call to kill it at"; return 1; }
    for ((k = 1; k <= calls; k++)); do
        fresh_fixture 4
        status=0
        faulty 4 "$way" -e "inject=$call:signal=KILL:when=$k" 2>/dev/null || status=$?
        [ "$status" -eq 137 ] || { echo "not killed at $call $k: status $status"; return 1; }
        check 4 || { echo "after the kill at $call $k"; return 1; }
        faulty 4 "$way" 2>/dev/null || true
        check 4 complete || { echo "after the run that followed the kill at $call $k"; return 1; }
    done
}

#!/usr/bin/env bats
# Power cuts on ext4 and xfs, each on a fresh loop image. A cut is the
# filesystem shut down without flushing its log, the way filesystem test
# suites make a power failure: whatever it had not yet written is gone. It
# is then mounted again, and every file must be under its old name or its
# new one (or both, on the hard-link path), and the next run must finish the
# job. On each of the three paths, forced as the kill suites force them:
# cuts at random moments of a large run, cuts with a small run stopped at
# each of its calls in turn, and a cut right after a run that ended, which
# must keep every rename. Needs root.

load helpers
load paths
load kills
load mounts

setup() {
    mount_setup
    needs xfs_io xfsprogs
    stops=$BATS_TEST_TMPDIR/stops
}

teardown() {
    stop_run
    unmount
}

# The last index of the large runs: 4,004 renames, as many as in the runs
# that lost every rename when the tool did not flush.
large=2000

# fresh_fixture LAST: the fixture in a fresh folder, all of it on the disk
# before the run, so that a cut can only undo what the run did.
fresh_fixture() {
    cd "$mnt" && rm -rf data && mkdir data && cd data && fixture "$1" && sync -f .
}

# start_run LAST WAY [STRACE-OPTION...]: a run in the background, the way
# given, traced into the file stops; tracer is then strace's process.
start_run() {
    local last=$1 options
    read -ra options <<<"$2"
    shift 2
    # Gone first: until strace has made the file anew, the last run's would
    # say that this one has stopped before it has even begun.
    rm -f "$stops"
    ASAN_OPTIONS=detect_leaks=0 strace -qq -o "$stops" "${options[@]}" "$@" "$RENUMBER" \
        <<<"$last" >/dev/null 2>&1 &
    tracer=$!
}

# stop_run: the background run, if any, is killed and waited for: a run
# stopped or still going holds the mount.
stop_run() {
    if [ -n "${tracer:-}" ]; then
        pkill -KILL -P "$tracer" || true
        wait "$tracer" || true
        tracer=
    fi
}

# power_cut: the power goes: the filesystem stops at once, and what it had
# not written is lost.
power_cut() {
    xfs_io -x -c shutdown "$mnt"
    cuts=$((cuts + 1))
}

# power_back: the filesystem mounted again, once no run holds it.
power_back() {
    cd / && umount "$mnt" && mount -o loop "$image" "$mnt" && cd "$mnt/data" || return
}

# recovered LAST WAY WHEN: after a cut, no file is lost or copied, and a run
# the same way finishes the job.
recovered() {
    check "$1" || { echo "after a cut $3"; return 1; }
    faulty "$1" "$2" >/dev/null 2>&1 || true
    check "$1" complete || { echo "after the run that followed a cut $3"; return 1; }
}

# cut_after_end WAY: a run that ended with status 0 keeps every rename.
cut_after_end() {
    fresh_fixture "$large"
    faulty "$large" "$1" || { echo "the run before the cut failed"; return 1; }
    power_cut
    power_back
    check "$large" complete || { echo "after a cut right after a run that ended"; return 1; }
}

# cut_at_random WAY ROUNDS: cuts at random moments of a large run.
cut_at_random() {
    local way=$1 rounds=$2 began span delay round
    fresh_fixture "$large"
    began=$(date +%s%N)
    faulty "$large" "$way" 2>/dev/null
    span=$(($(date +%s%N) - began))
    for ((round = 1; round <= rounds; round++)); do
        fresh_fixture "$large"
        delay=$(((RANDOM << 30 | RANDOM << 15 | RANDOM) % span))
        start_run "$large" "$way"
        sleep "$((delay / 1000000000)).$(printf '%09d' $((delay % 1000000000)))"
        power_cut
        # What the run does after the cut fails.
        wait "$tracer" || true
        tracer=
        power_back
        recovered "$large" "$way" "at $delay ns of a run of $span ns" || return
    done
}

# cut_at WAY CALL: a small run stopped at each CALL it makes in turn, then
# the cut, then the run killed.
cut_at() {
    local way=$1 call=$2 k calls waited
    count_calls "$way" "$call"
    [ "$calls" -gt 0 ] || { echo "a run makes no $call call to cut at"; return 1; }
    for ((k = 1; k <= calls; k++)); do
        fresh_fixture 4
        start_run 4 "$way" -e "inject=$call:signal=STOP:when=$k"
        # strace writes the stop down as it happens.
        for ((waited = 0; waited < 100; waited++)); do
            grep -q '^--- stopped by SIGSTOP ---$' "$stops" && break
            sleep 0.1
        done
        [ "$waited" -lt 100 ] || { echo "the run did not stop at $call $k"; return 1; }
        power_cut
        stop_run
        power_back
        recovered 4 "$way" "at $call $k" || return
    done
}

# power_cuts FS WAY: every kind of cut on FS, the way given, and a line
# that tells the path it took and the cuts made.
power_cuts() {
    local fs=$1 way=$2 path call cuts=0 ended random chosen
    loop_fs "$fs" "$image" "$mnt"
    # A whole run traced, to read the path from.
    count_calls "$way" fsync
    path=$(path_taken "$BATS_TEST_TMPDIR/counted")
    cut_after_end "$way"
    ended=$cuts
    cut_at_random "$way" 3
    random=$((cuts - ended))
    case $path in
    "atomic rename") set -- renameat2 ;;
    "hard link") set -- linkat unlink ;;
    "checked rename") set -- rename ;;
    *) echo "no path taken: $path"; return 1 ;;
    esac
    for call in "$@" fsync; do
        cut_at "$way" "$call"
    done
    chosen=$((cuts - ended - random))
    echo "# $fs, $path: $cuts cuts ($ended after an ended run, $random at random moments," \
        "$chosen at chosen calls), no file lost" >&3
}

@test "ext4, the run as it is: a power cut loses no file, and one after the end no rename" {
    power_cuts ext4 "${WAYS[0]}"
}

@test "ext4, no no-replace rename: a power cut loses no file, and one after the end no rename" {
    power_cuts ext4 "${WAYS[1]}"
}

@test "ext4, no hard links either: a power cut loses no file, and one after the end no rename" {
    power_cuts ext4 "${WAYS[2]}"
}

@test "xfs, the run as it is: a power cut loses no file, and one after the end no rename" {
    power_cuts xfs "${WAYS[0]}"
}

@test "xfs, no no-replace rename: a power cut loses no file, and one after the end no rename" {
    power_cuts xfs "${WAYS[1]}"
}

@test "xfs, no hard links either: a power cut loses no file, and one after the end no rename" {
    power_cuts xfs "${WAYS[2]}"
}

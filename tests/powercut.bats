#!/usr/bin/env bats
# Power cuts on ext4 and xfs, each on a fresh loop image. A cut is the
# filesystem shut down without flushing its log, the way filesystem test
# suites make a power failure: whatever it had not yet written is gone. It
# is then mounted again, and every file must be under its old name or its
# new one (or both, on the hard-link path), and the next run must finish the
# job. On each of the three paths, forced as the kill suites force them:
# cuts at random moments of a large run, cuts with a small run stopped at
# each of its calls in turn, and a cut right after a run that ended, which
# must keep every rename. And the FUSE drivers on an image on ext4, ext4
# cut right after a run. Needs root.

load helpers
load trace
load kills
load mounts

setup() {
    mount_setup
    needs xfs_io
    stops=$BATS_TEST_TMPDIR/stops
}

teardown() {
    if [ -n "${holder:-}" ]; then kill "$holder" 2>/dev/null || true; wait "$holder" || true; fi
    stop_run
    # Out of the FUSE mount first, which a failed case may have left the
    # suite in; and its daemon gone, which holds the image on the mount
    # below it until it has exited. A daemon that outlived its unmount here
    # serves only another mount namespace's copy now, which a failed case
    # leaves to it no longer.
    cd / || true
    if [ -n "${fused:-}" ] && mountpoint -q "$fused"; then fuse_unmount; fi
    if [ -n "${daemon:-}" ] && kill -0 "$daemon" 2>/dev/null; then
        kill -KILL "$daemon"
        # shellcheck disable=SC2310 # a wait, whose status says nothing here
        daemon_gone 100 || true
    fi
    unmount
}

# The last index of the large runs: 4,004 renames, as many as in the runs
# that lost every rename when the tool did not flush.
large=2000

# fixture_on_disk LAST: the fixture in a fresh folder on the filesystem
# under test, all of it on the disk before the run, so that a cut can only
# undo what the run did.
fixture_on_disk() {
    cd "$mnt" || return
    rm -rf data
    mkdir data
    cd data || return
    fixture "$1"
    sync -f .
}

# start_run LAST STRACE-OPTIONS...: a run in the background, traced into the
# file stops; tracer is then strace's process. The options come as strings
# of words, as FORCE holds them.
start_run() {
    local last=$1 options
    shift
    read -ra options <<<"$*"
    # Gone first: until strace has made the file anew, the last run's would
    # say that this one has stopped before it has even begun.
    rm -f "$stops"
    traced "$stops" "${options[@]}" "$RENUMBER" <<<"$last" >/dev/null 2>&1 &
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

# power_back: the filesystem mounted again, once no run holds it, as the cut
# left the disk.
power_back() {
    cd / || return
    remount_cut "$image" "$mnt"
    cd "$mnt/data" || return
}

# recovered LAST WHEN STRACE-OPTIONS...: after a cut, no file is lost or
# copied, and a run with the options given finishes the job.
recovered() {
    local last=$1 when=$2
    shift 2
    check "after a cut $when" "$last"
    rerun "$last" "$@"
    check "after the run that followed a cut $when" "$last" complete
}

# cut_after_end FORCE: a run that ended with status 0 keeps every rename.
cut_after_end() {
    fixture_on_disk "$large"
    faulty "$large" "$1"
    power_cut
    power_back
    check "after a cut right after a run that ended" "$large" complete
}

# cut_at_random FORCE WANTED: cuts at random moments of a large run, until
# WANTED of them came while the run was still going, within four times as
# many rounds. A cut after a run's end shows the machine is quicker now
# than when the span was measured: it shrinks to that moment.
cut_at_random() {
    local force=$1 wanted=$2 began span delay round landed=0
    fixture_on_disk "$large"
    began=$(date +%s%N)
    faulty "$large" "$force" 2>/dev/null
    span=$(($(date +%s%N) - began))
    for ((round = 1; landed < wanted && round <= 4 * wanted; round++)); do
        fixture_on_disk "$large"
        start_run "$large" "$force"
        sleep_random "$span"
        if kill -0 "$tracer" 2>/dev/null; then
            landed=$((landed + 1))
        elif [ "$delay" -gt 4 ]; then
            span=$((delay * 4 / 3))
        fi
        power_cut
        # What the run does after the cut fails.
        wait "$tracer" || true
        tracer=
        power_back
        recovered "$large" "at $delay ns of a run of $span ns" "$force"
    done
    [ "$landed" -ge "$wanted" ] || { echo "only $landed of $((round - 1)) cuts came during a run"; return 1; }
}

# cut_at FORCE CALL: a small run stopped at each CALL it makes in turn, then
# the cut, then the run killed.
cut_at() {
    local force=$1 call=$2 calls options
    read -ra options <<<"$force"
    each_call fixture_on_disk 4 "$call" stopped_and_cut "${options[@]}"
    [ "$calls" -gt 0 ] || { echo "a run makes no $call call to cut at"; return 1; }
}

# stopped_and_cut LAST CALL K STRACE-OPTION...: a run stopped at its Kth
# CALL, the cut, the run killed, and what the cut left checked.
stopped_and_cut() {
    local last=$1 call=$2 k=$3 waited
    shift 3
    fixture_on_disk "$last"
    start_run "$last" "$@" -e "inject=$call:signal=STOP:when=$k"
    # strace writes the stop down as it happens.
    for ((waited = 0; waited < 100; waited++)); do
        grep -q '^--- stopped by SIGSTOP ---$' "$stops" && break
        sleep 0.1
    done
    [ "$waited" -lt 100 ] || { echo "the run did not stop at $call $k"; return 1; }
    power_cut
    stop_run
    power_back
    recovered "$last" "at $call $k" "$@"
}

# power_cuts FS FORCE: every kind of cut on FS, the path forced as FORCE
# says, and a line that tells the path it took and the cuts made.
power_cuts() {
    local fs=$1 force=$2 path call cuts=0 ended random chosen options
    loop_fs "$fs" "$image" "$mnt"
    # A whole run traced, to read the path from.
    fixture_on_disk 4
    read -ra options <<<"$force"
    trace 4 "${options[@]}"
    path=$(path_taken)
    cut_after_end "$force"
    ended=$cuts
    cut_at_random "$force" 3
    random=$((cuts - ended))
    case $path in
    "atomic rename") set -- renameat2 ;;
    "hard link") set -- linkat unlink,unlinkat ;;
    "checked rename") set -- rename,renameat ;;
    *) echo "no path taken: $path"; return 1 ;;
    esac
    for call in "$@" fsync; do
        cut_at "$force" "$call"
    done
    chosen=$((cuts - ended - random))
    echo "# $fs, $path: $cuts cuts ($ended after an ended run, $random at random moments," \
        "$chosen at chosen calls), no file lost" >&3
}

# fuse_mount DRIVER: the image fat on the filesystem under test mounted on
# the folder fused through the FUSE driver DRIVER; exfat-fuse takes it
# through a loop device. The daemon stays in the foreground, a job of the
# case's own, daemon: fuse_unmount waits for that process, and no other's.
# It keeps none of the suite's outputs open, which bats would wait for.
fuse_mount() {
    local tries
    # Each in place of the job's shell, so that the job is the daemon.
    case $1 in
    fusefat) exec fusefat -f -o rw+ "$mnt/fat" "$fused" ;;
    # Its debug mode is its only one that does not detach.
    exfat-fuse) exec mount.exfat-fuse -d "$(losetup -f --show "$mnt/fat")" "$fused" ;;
    ntfs-3g) exec ntfs-3g -o no_detach "$mnt/fat" "$fused" ;;
    esac >/dev/null 2>&1 3>&- &
    daemon=$!
    for ((tries = 0; tries < 100; tries++)); do
        ! mountpoint -q "$fused" || return 0
        kill -0 "$daemon" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# fuse_unmount: the FUSE mount taken down, its daemon gone, and a loop
# device it was on. umount may return before the daemon has exited, and
# until it has, it holds the image open, so that the filesystem under it
# is still busy. A daemon that has exited is a zombie until it is waited
# for. One whose mount another mount namespace holds serves that copy,
# and writes out what it keeps only once the last copy goes: it is waited
# for a minute, then its holders are named.
fuse_unmount() {
    local device number holders
    device=$(findmnt -n -o SOURCE "$fused") || return
    number=$(findmnt -n -o MAJ:MIN "$fused") || return
    [[ $device == /dev/loop* ]] || device=
    umount "$fused" || return
    # shellcheck disable=SC2310 # its status is the answer
    if ! daemon_gone 600; then
        holders=$(mount_holders "$number")
        echo "the FUSE daemon did not exit in a minute${holders:+; its mount is held by another mount namespace (processes $holders)}"
        return 1
    fi
    # Its status after an unmount says nothing of the renames.
    wait "$daemon" || true
    if [ -n "$device" ]; then losetup -d "$device"; fi
}

# daemon_gone TENTHS: true once the FUSE daemon has exited, a zombie or
# gone, within TENTHS tenths of a second.
daemon_gone() {
    local tries
    for ((tries = 0; tries < $1; tries++)); do
        if [[ $(ps -o stat= -p "$daemon") == Z* ]] || ! kill -0 "$daemon" 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    return 1
}

# fuse_cut_after_end DRIVER: through DRIVER, on an image on ext4 whose
# journal is written every minute, so that only a flush that reaches it
# keeps a rename: a run that ended, then ext4 cut. No file may be lost or
# copied; missing is then how many renames the cut undid, of all.
fuse_cut_after_end() {
    local driver=$1 last=50 undone status
    local -A mkfs=([fusefat]="mkfs.vfat" [exfat-fuse]="mkfs.exfat" [ntfs-3g]="mkfs.ntfs -q -F -f")
    loop_fs ext4 "$image" "$mnt" commit=60
    truncate -s 32M "$mnt/fat"
    # mkntfs warns that an image file is no disk Windows could boot from.
    ${mkfs[$driver]} "$mnt/fat" >/dev/null 2>&1
    # The fixture on the disk before the run: written out by the daemon as
    # it lets go of the image, then by ext4.
    # shellcheck disable=SC2310 # fuse_mount's status is the mount's
    fuse_mount "$driver" || cannot_run "cannot mount $driver"
    mkdir "$fused/data"
    cd "$fused/data" || return
    fixture "$last"
    cd /
    fuse_unmount
    sync -f "$mnt"
    fuse_mount "$driver"
    cd "$fused/data" || return
    "$RENUMBER" <<<"$last" || { echo "$driver: the run before the cut failed"; return 1; }
    cd /
    xfs_io -x -c shutdown "$mnt"
    fuse_unmount
    remount_cut "$image" "$mnt"
    fuse_mount "$driver"
    cd "$fused/data" || return
    check "$driver: after the cut right after a run" "$last"
    # Each fault of the complete check is a rename the cut undid; a check
    # that failed of itself (2) counts nothing.
    status=0
    undone=$("$BATS_TEST_DIRNAME/check-folder" "$last" "$BATS_TEST_TMPDIR/originals" complete) ||
        status=$?
    [ "$status" -le 1 ] || { echo "$driver: the check failed: $undone"; return 1; }
    missing="$(grep -c . <<<"$undone" || [ $? -eq 1 ]) of $((2 * (last + 2)))"
    cd /
    fuse_unmount
    unmount_image "$mnt"
    # shellcheck disable=SC2034 # for unmount
    mounted=
}

# fuse_cuts: the cut after a run through each FUSE driver, and a line that
# tells what it left undone. No driver may lose a file, and every rename
# must be kept, but by fusefat, which loses them itself.
fuse_cuts() {
    local command driver missing failed=0
    for command in mkfs.vfat mkfs.exfat mkfs.ntfs fusefat mount.exfat-fuse ntfs-3g; do
        needs "$command"
    done
    fused=$BATS_TEST_TMPDIR/fused
    mkdir "$fused"
    for driver in fusefat exfat-fuse ntfs-3g; do
        fuse_cut_after_end "$driver"
        echo "# $driver on ext4, cut right after a run: renames missing: $missing" >&3
        [ "$missing" = "0 of 104" ] || [ "$driver" = fusefat ] || failed=1
    done
    return "$failed"
}

@test "FUSE on ext4: a power cut of ext4 right after a run keeps every rename, but fusefat's" {
    fuse_cuts
}

@test "a cut filesystem that another mount namespace holds is read again as the cut left it, and the holder named" {
    local fs said tries
    # A process that made a mount namespace while the filesystem was
    # mounted (a service's PrivateTmp, a container) keeps the shut-down
    # filesystem, and its loop device, alive after the umount here. Its copy
    # of the mount is made private, so that the umount does not reach it:
    # in a chroot, whose root is no mount, the whole namespace cannot be.
    for fs in ext4 xfs; do
        rm -f "$image"
        loop_fs "$fs" "$image" "$mnt"
        fixture_on_disk 20
        "$RENUMBER" <<<20
        # shellcheck disable=SC2016 # for the shell in the namespace to expand
        unshare --mount --propagation unchanged sh -c 'mount --make-private "$0" && exec sleep 600' \
            "$mnt" &
        holder=$!
        # Until it sleeps, it may hold nothing.
        for ((tries = 0; tries < 500; tries++)); do
            [ "$(cat "/proc/$holder/comm" 2>/dev/null)" != sleep ] || break
            sleep 0.01
        done
        [ "$tries" -lt 500 ] || { echo "$fs: no process came to hold the mount"; return 1; }
        power_cut
        power_back 3>"$BATS_TEST_TMPDIR/said"
        check "$fs: after a cut of a filesystem held elsewhere" 20 complete
        said=$(cat "$BATS_TEST_TMPDIR/said")
        # Among others, where other programs hold it too.
        [[ $said =~ "held by another mount namespace (processes "([0-9]+ )*"$holder " ]] ||
            { echo "$fs: $said"; return 1; }
        kill "$holder"
        wait "$holder" || [ $? -eq 143 ]
        holder=
        cd /
        unmount_image "$mnt"
        # shellcheck disable=SC2034 # for unmount
        mounted=
    done
}

@test "ext4, the run as it is: a power cut loses no file, and one after the end no rename" {
    power_cuts ext4 "${FORCE[0]}"
}

@test "ext4, no no-replace rename: a power cut loses no file, and one after the end no rename" {
    power_cuts ext4 "${FORCE[1]}"
}

@test "ext4, no hard links either: a power cut loses no file, and one after the end no rename" {
    power_cuts ext4 "${FORCE[2]}"
}

@test "xfs, the run as it is: a power cut loses no file, and one after the end no rename" {
    power_cuts xfs "${FORCE[0]}"
}

@test "xfs, no no-replace rename: a power cut loses no file, and one after the end no rename" {
    power_cuts xfs "${FORCE[1]}"
}

@test "xfs, no hard links either: a power cut loses no file, and one after the end no rename" {
    power_cuts xfs "${FORCE[2]}"
}

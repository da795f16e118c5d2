#!/usr/bin/env bats
# The Windows build under Wine on a filesystem whose power is cut: it mounts
# a loop image and shuts it down, so it runs only where the suites that
# change the system are asked for, as root.

load helpers
load mounts

teardown() {
    cd / || true
    if [ -n "${cut:-}" ] && mountpoint -q "$cut"; then unmount_image "$cut"; fi
}

@test "a power cut right after a run that ended keeps every rename" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to mount and cut a filesystem"
    command -v xfs_io >/dev/null || cannot_run "needs xfs_io (tests/packages lists the Debian packages)"
    # ext4 writes its journal every minute here, so that only the flush
    # keeps a rename.
    local image=$BATS_TEST_TMPDIR/image last=150
    cut=$BATS_TEST_TMPDIR/cut
    mkdir "$cut"
    truncate -s 300M "$image"
    mkfs.ext4 -q -F "$image"
    mount -o loop,commit=60 "$image" "$cut"
    mkdir "$cut/data"
    cd "$cut/data"
    "$BATS_TEST_DIRNAME/make-pairs" -1 "$last"
    sync -f .
    run "$RENUMBER" <<<"$last"
    [ "$status" -eq 0 ]
    cd /
    xfs_io -x -c shutdown "$cut"
    remount_cut "$image" "$cut"
    cd "$cut/data"
    local i stem
    for ((i = 1; i <= last + 2; i++)); do
        if [ "$i" -eq 1 ]; then stem=sample; else printf -v stem 'test%02d' $((i - 2)); fi
        printf '.%d.in: %s.in\n.%d.out: %s.out\n' "$i" "$stem" "$i" "$stem"
    done | assert_state
}

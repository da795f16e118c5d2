#!/usr/bin/env bats
# Power cuts on the kernels users run, with their own filesystem drivers, in
# the guests of tests/guest.bash, each right after a run that ended, which
# must keep every rename: on each kernel filesystem of Debian 12's 6.1 and
# 6.12, the guest cutting its own power; on the shares a guest serves
# itself, the server's power cut with it; on a folder qemu serves over 9p,
# the host's disk cut after it; and on 6.1 the FUSE drivers. What a cut in
# the middle of a run leaves, tests/crash-states.bats tries. Needs the
# packages guest_needs names and, the first time, apt to fetch the kernels
# and the servers; 9p needs root.

load helpers
load guest-runs

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    guest_needs
}

teardown() {
    guest_teardown
}

@test "Debian 12's 6.1: on every filesystem, a power cut right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_1" "${filesystems_6_1[@]}"
}

@test "6.12: on every filesystem, a power cut right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_12" "${filesystems_6_12[@]}"
}

@test "Debian 12's 6.1: on NFS and SMB served from ext4, xfs and btrfs, 9p and FUSE, a power cut of the server or disk right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_1" "${shares_cut[@]}" "${virtfs[@]}" "${fuse_6_1[@]}"
}

# The filesystem a share is served from is cut on both kernels above; on
# 6.12 its client and server are cut on ext4.
@test "6.12: on NFS and SMB served from ext4, and 9p, a power cut of the server or disk right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_12" "${shares[@]}" "${virtfs[@]}"
}

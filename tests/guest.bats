#!/usr/bin/env bats
# The kernels users run, with their own filesystem drivers: Debian 12's 6.1
# and the 6.12 it also ships, booted under qemu (tests/guest.bash), each
# filesystem made fresh on the guest's disk, and on 6.1 FAT, exFAT and NTFS
# through FUSE, and on both NFS 4 and SMB 3.1.1 over the guest's loopback,
# served from ext4, and a folder of the host served by qemu over 9p. On
# each, the
# path the program takes, read from a trace and printed; a collision
# refused, a missing file reported and the rest renamed; a run killed at
# each renaming call in turn, then run again, losing nothing and finishing.
# The power cuts in those guests are tests/guest-cuts.bats. Needs the
# packages guest_needs names and, the first time, apt to fetch the kernels
# and the servers of the shares.

load helpers
load guest-runs

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    guest_needs
}

teardown() {
    guest_teardown
}

@test "Debian 12's 6.1: on every filesystem, FUSE driver and share, nothing replaced, a missing file reported, the rest renamed, a killed run finished" {
    collisions_in_guests "$linux_6_1" "${filesystems_6_1[@]}" "${fuse_6_1[@]}" "${shares_collide[@]}"
}

@test "6.12: on every filesystem and share, nothing replaced, a missing file reported, the rest renamed, a killed run finished" {
    collisions_in_guests "$linux_6_12" "${filesystems_6_12[@]}" "${shares_collide[@]}"
}

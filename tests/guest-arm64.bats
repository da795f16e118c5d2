#!/usr/bin/env bats
# Linux on arm64: Debian 12's 6.1 for arm64, booted under qemu's emulation
# of arm64's virtual board, in the guests of tests/guest.bash, with the
# guest's own busybox, strace, bash and find from Debian's arm64 packages.
# On each filesystem, the path the program takes, read from a trace and
# printed; a collision refused, a missing file reported and the rest
# renamed; a run killed at each renaming call in turn, then run again; and
# the power cut the moment a run ends, which must keep every rename.
# RENUMBER names an arm64 build. Needs root, the packages guest_needs
# names, and the first time apt to fetch the kernel and the packages; the
# host's dpkg architectures are left as they are.

load helpers
load guest-runs

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    # shellcheck disable=SC2034 # for guest.bash
    guest_arch=arm64
    guest_needs
}

filesystems=(ext4 xfs btrfs vfat exfat)

@test "Debian 12's 6.1 on arm64: on each filesystem, nothing replaced, a missing file reported, the rest renamed, a killed run finished" {
    collisions_in_guests "$linux_6_1_arm64" "${filesystems[@]}"
}

@test "Debian 12's 6.1 on arm64: on each filesystem, a power cut right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_1_arm64" "${filesystems[@]}"
}

#!/usr/bin/env bats
# The kernels users run, with their own filesystem drivers: Debian 12's 6.1
# and the 6.12 it also ships, booted under qemu (tests/guest.bash), each
# filesystem made fresh on the guest's disk. On each, the path the program
# takes, read from a trace and printed; a collision refused, a missing file
# reported and the rest renamed; and a run that ended, then the power cut
# the moment after, keeping every rename. Needs the packages guest_needs
# names and, the first time, apt to fetch the kernels.

load helpers
load paths
load mounts
load guest

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    guest_needs
}

# The last test index of each run: 204 renames, enough for a directory's
# fsync alone to leave renames unwritten on vfat.
last=100

# The kernels, and the filesystems each has a driver for: 6.1 is built
# without ntfs3.
linux_6_1='^linux-image-6\.1\.0-[0-9]+-amd64$'
linux_6_12='^linux-image-6\.12\.[0-9]+\+deb12-amd64$'
filesystems_6_1=(ext4 xfs btrfs f2fs vfat exfat)
filesystems_6_12=(ext4 xfs btrfs f2fs vfat exfat ntfs3)

# in_guests PATTERN STEP FS...: on each FS at once, in guests of the newest
# kernel matching PATTERN, the function STEP, given the kernel and FS, with
# what it prints in BATS_TEST_TMPDIR/FS.said; kernel is then the kernel's
# folder.
in_guests() {
    local pattern=$1 step=$2 fs
    shift 2
    guest_kernel "$pattern"
    for fs in "$@"; do
        needs "mkfs.${fs/ntfs3/ntfs}" "$(guest_mkfs_package "$fs")"
        "$step" "$kernel" "$fs" >"$BATS_TEST_TMPDIR/$fs.said" 2>&1 &
    done
    wait
}

# collide KERNEL FS: the collisions folder renamed on FS.
collide() {
    local initrd=$BATS_TEST_TMPDIR/initrd-$2.gz disk=$BATS_TEST_TMPDIR/$2.img
    guest_initrd "$1" "$2" "$initrd" && guest_disk "$2" "$disk" || return
    guest_boot "$1" "$initrd" "$disk" "fs=$2 step=collide"
    rm -f "$disk"
}

# expected_path FS: the path taken on FS: the atomic rename, or in a build
# without it the hard link, where FS has hard links.
expected_path() {
    if [ "${RENUMBER_ATOMIC_RENAME:-1}" = 1 ]; then
        echo "atomic rename"
    elif [ "$1" = vfat ] || [ "$1" = exfat ]; then
        echo "checked rename"
    else
        echo "hard link"
    fi
}

# collisions_on PATTERN FS...: on each FS, the path taken is the one
# expected, a collision is refused, a missing file reported and the rest
# renamed.
collisions_on() {
    local fs said path failed=0
    in_guests "$1" collide "${@:2}"
    for fs in "${@:2}"; do
        said=$BATS_TEST_TMPDIR/$fs.said
        sed -n 's/^trace //p' "$said" >"$BATS_TEST_TMPDIR/$fs.trace"
        path=$(path_taken "$BATS_TEST_TMPDIR/$fs.trace")
        echo "# $(basename "$kernel"), $fs: $path" >&3
        if ! { [ "$path" = "$(expected_path "$fs")" ] &&
            grep -qx 'status 1' "$said" &&
            diff -u <(collisions_messages) <(sed -n 's/^message //p' "$said") &&
            diff -u <(collisions_after | LC_ALL=C sort) <(sed -n 's/^state //p' "$said" | LC_ALL=C sort); }; then
            echo "$fs: path $path; the guest said:"
            cat "$said"
            failed=1
        fi
    done
    return "$failed"
}

# cut_after_end KERNEL FS: on FS, a run that ended and the power cut at once;
# prints the guest's verdict.
cut_after_end() {
    local initrd=$BATS_TEST_TMPDIR/initrd-$2.gz disk=$BATS_TEST_TMPDIR/$2.img
    guest_initrd "$1" "$2" "$initrd" && guest_disk "$2" "$disk" || return
    # A run that did not end with status 0 says so before the verdict.
    guest_boot "$1" "$initrd" "$disk" "fs=$2 last=$last step=run" | { grep -v '^status 0$' || true; }
    guest_boot "$1" "$initrd" "$disk" "fs=$2 last=$last step=check"
    rm -f "$disk"
}

# cuts_after_end PATTERN FS...: on each FS, the cut after an ended run: no
# rename may be missing.
cuts_after_end() {
    local fs said failed=0
    in_guests "$1" cut_after_end "${@:2}"
    for fs in "${@:2}"; do
        said=$BATS_TEST_TMPDIR/$fs.said
        echo "# $(basename "$kernel"), $fs: $(tail -n 1 "$said")" >&3
        if [ "$(cat "$said")" != "renames missing: 0 of $((2 * (last + 2)))" ]; then
            echo "$fs:"
            cat "$said"
            failed=1
        fi
    done
    return "$failed"
}

@test "Debian 12's 6.1: on every filesystem, nothing replaced, a missing file reported, the rest renamed" {
    collisions_on "$linux_6_1" "${filesystems_6_1[@]}"
}

@test "Debian 12's 6.1: on every filesystem, a power cut right after a run keeps every rename" {
    cuts_after_end "$linux_6_1" "${filesystems_6_1[@]}"
}

@test "6.12: on every filesystem, nothing replaced, a missing file reported, the rest renamed" {
    collisions_on "$linux_6_12" "${filesystems_6_12[@]}"
}

@test "6.12: on every filesystem, a power cut right after a run keeps every rename" {
    cuts_after_end "$linux_6_12" "${filesystems_6_12[@]}"
}

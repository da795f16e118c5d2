#!/usr/bin/env bats
# The kernels users run, with their own filesystem drivers: Debian 12's 6.1
# and the 6.12 it also ships, booted under qemu (tests/guest.bash), each
# filesystem made fresh on the guest's disk. A run that ended, and the power
# cut the moment after, must keep every rename. Needs the packages
# guest_needs names and, the first time, apt to fetch the kernels.

load helpers
load mounts
load guest

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    guest_needs
}

# The last test index of each run: 204 renames, enough for a directory's
# fsync alone to leave renames unwritten on vfat.
last=100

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

# after_end PATTERN FS...: the newest kernel matching PATTERN, and on each FS
# at once the cut after an ended run: no rename may be missing.
after_end() {
    local pattern=$1 fs kernel failed=0
    shift
    guest_kernel "$pattern"
    for fs in "$@"; do
        needs "mkfs.${fs/ntfs3/ntfs}" "$(guest_mkfs_package "$fs")"
        cut_after_end "$kernel" "$fs" >"$BATS_TEST_TMPDIR/$fs.said" &
    done
    wait
    for fs in "$@"; do
        echo "# $(basename "$kernel"), $fs: $(tail -n 1 "$BATS_TEST_TMPDIR/$fs.said")" >&3
        if [ "$(cat "$BATS_TEST_TMPDIR/$fs.said")" != "renames missing: 0 of $((2 * (last + 2)))" ]; then
            echo "$fs:"
            cat "$BATS_TEST_TMPDIR/$fs.said"
            failed=1
        fi
    done
    return "$failed"
}

@test "Debian 12's 6.1: a power cut right after a run keeps every rename, on every filesystem" {
    # 6.1 is built without ntfs3.
    after_end '^linux-image-6\.1\.0-[0-9]+-amd64$' ext4 xfs btrfs f2fs vfat exfat
}

@test "6.12: a power cut right after a run keeps every rename, on every filesystem" {
    after_end '^linux-image-6\.12\.[0-9]+\+deb12-amd64$' ext4 xfs btrfs f2fs vfat exfat ntfs3
}

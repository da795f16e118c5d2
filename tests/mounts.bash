# shellcheck shell=bash
# Filesystems made fresh for a case on loop images, and taken down after it,
# pass or fail. Mounting needs root.

# mount_setup: for setup: the case runs as root, mnt is a fresh folder to
# mount on, and image the place for a loop image.
mount_setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to mount filesystems"
    mnt=$BATS_TEST_TMPDIR/mnt
    # shellcheck disable=SC2034 # for the suites that load this file
    image=$BATS_TEST_TMPDIR/image
    mkdir "$mnt"
}

# needs COMMAND: the case needs COMMAND, which one of the packages listed in
# tests/packages brings.
needs() {
    command -v "$1" >/dev/null || cannot_run "needs $1 (tests/packages lists the Debian packages)"
}

# loop_fs FS IMAGE MNT [OPTIONS]: a fresh, empty ext4, xfs or btrfs in the
# file IMAGE, mounted on MNT, with the mount options OPTIONS.
loop_fs() {
    needs "mkfs.$1"
    # xfs and btrfs refuse less than 300 MiB; the image is sparse.
    truncate -s 300M "$2"
    if [ "$1" = ext4 ]; then mkfs.ext4 -q -F "$2"; else "mkfs.$1" -q "$2" >/dev/null; fi
    mount -o "loop${4:+,$4}" "$2" "$3" || cannot_run "cannot mount $1"
    mounted=$3
}

# unmount: for teardown: leaves the folder of the case, then the mount and the
# loop device, if any.
unmount() {
    cd / || true
    if [ -n "${mounted:-}" ]; then umount "$mounted"; fi
    if [ -n "${loop:-}" ]; then losetup -d "$loop"; fi
}

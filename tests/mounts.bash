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
    if [ -n "${mounted:-}" ] && mountpoint -q "$mounted"; then unmount_image "$mounted"; fi
    if [ -n "${loop:-}" ] && losetup "$loop" >/dev/null 2>&1; then losetup -d "$loop"; fi
}

# unmount_image MNT: the filesystem on MNT taken down, and the loop device
# it was on detached where it is still there: one that remount_cut set up,
# which nothing else detaches. One that mount -o loop set up detaches itself
# as it is let go, maybe just then.
unmount_image() {
    local device
    device=$(findmnt -n -o SOURCE "$1") || return
    umount "$1" || return
    if [[ $device == /dev/loop* ]] && losetup "$device" >/dev/null 2>&1; then
        losetup -d "$device" 2>/dev/null || ! losetup "$device" >/dev/null 2>&1
    fi
}

# mount_holders MAJ:MIN: the processes whose mount tables still hold a
# mount of the device MAJ:MIN, each followed by a blank; nothing where none
# does. A process may end while its table is read (grep's status 2).
mount_holders() {
    { grep -ls " ${1// /} " /proc/[0-9]*/mountinfo || [ $? -le 2 ]; } | cut -d/ -f3 | sort -un | tr '\n' ' '
}

# remount_cut IMAGE MNT [OPTIONS]: after a power cut, the shut-down
# filesystem on MNT taken down, and IMAGE mounted there again, with the
# mount options OPTIONS, on a loop device of its own, which unmount_image
# detaches. A process that made a mount namespace while the filesystem was
# mounted (a service's PrivateTmp, a container, unshare --mount) holds a
# copy of the mount, and with it the shut-down filesystem and its loop
# device, which mount -o loop would take again for the same image: every
# read would fail, as if the cut had emptied each file. Such a holder is
# named, and the disk read as the cut left it all the same. The filesystem
# it holds lives on, and writes what it still has to its image when its
# last holder lets go, maybe long after, over what the new mount wrote:
# ext4 was seen to leave files holding a folder's blocks so. So the new
# mount is of a copy of the image, under the image's name, which only it
# writes; the old file goes with the old filesystem. A holder that ends
# just as it is looked for is not named, but its filesystem is let go
# after the copy all the same. xfs refuses a second filesystem of one UUID
# while the first lives on.
remount_cut() {
    local image=$1 target=$2 options=${3:-} device number type holders
    device=$(findmnt -n -o SOURCE "$target") || return
    type=$(findmnt -n -o FSTYPE "$target") || return
    number=$(lsblk -ndo MAJ:MIN "$device") || return
    # shellcheck disable=SC2310 # unmount_image checks each of its steps
    unmount_image "$target" || return
    # A process may end while its table is read (status 2).
    holders=$(mount_holders "$number")
    if [ -n "$holders" ]; then
        echo "# the cut $type of $device is held by another mount namespace (processes $holders): read again from a copy of its image, on a loop device of its own" >&3
    fi
    cp --sparse=always "$image" "$image.cut" && mv "$image.cut" "$image" || return
    if [ "$type" = xfs ]; then options+=${options:+,}nouuid; fi
    device=$(losetup -f --show "$image") || return
    mount ${options:+-o "$options"} "$device" "$target" || { losetup -d "$device"; return 1; }
}

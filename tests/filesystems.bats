#!/usr/bin/env bats
# The promise on real filesystems, each made fresh for its case: ext4, xfs
# and btrfs on loop devices, tmpfs, overlayfs with the data in its lower
# layer, and FAT and exfat through FUSE, as many desktops mount a USB stick
# (this kernel has no driver of its own for them), NTFS through ntfs-3g, a
# folder served over sshfs by an ssh server on the loopback, and a local
# folder through rclone, as it mounts cloud drives. Each case says which path
# the tool must take there, checks it in a trace and prints it. Mounting
# needs root.

load helpers
load trace
load collisions
load kills
load mounts

setup() {
    mount_setup
    # shellcheck disable=SC2034 # for killed_at
    make_fixture=fixture_on_fs
}

teardown() {
    unmount
    if [ -n "${layers:-}" ]; then umount "$layers"; fi
    if [ -e "$BATS_TEST_TMPDIR/ssh/pid" ]; then kill "$(cat "$BATS_TEST_TMPDIR/ssh/pid")"; fi
    if [ -n "${bin:-}" ]; then rm -rf "$bin"; fi
}

# make_fs FS: a fresh, empty FS, mounted on mnt. An overlay is mounted only
# once its lower layer is made, by folder_with. Its layers are on a tmpfs of
# their own: where the case's folder is itself on an overlay, as in many
# containers, it cannot hold an overlay's upper layer.
make_fs() {
    fs=$1
    case $fs in
    ext4 | xfs | btrfs) loop_fs "$fs" "$image" "$mnt" ;;
    tmpfs) mount -t tmpfs tmpfs "$mnt" || cannot_run "cannot mount tmpfs" ;;
    overlay)
        layers=$BATS_TEST_TMPDIR/layers
        mkdir "$layers"
        mount -t tmpfs tmpfs "$layers" || { layers= && cannot_run "cannot mount tmpfs"; }
        return
        ;;
    fat)
        needs mkfs.vfat
        needs fusefat
        truncate -s 32M "$image"
        mkfs.vfat "$image" >/dev/null
        fusefat -o rw+ "$image" "$mnt" >/dev/null || cannot_run "cannot mount FAT through FUSE"
        ;;
    exfat)
        needs mkfs.exfat
        needs mount.exfat-fuse
        truncate -s 16M "$image"
        mkfs.exfat "$image" >/dev/null
        loop=$(losetup -f --show "$image")
        mount.exfat-fuse "$loop" "$mnt" 2>/dev/null || cannot_run "cannot mount exfat through FUSE"
        ;;
    ntfs-3g)
        needs mkfs.ntfs
        truncate -s 16M "$image"
        # mkntfs warns that an image file is no disk Windows could boot from.
        mkfs.ntfs -q -F -f "$image" >/dev/null 2>&1
        ntfs-3g "$image" "$mnt" || cannot_run "cannot mount NTFS through ntfs-3g"
        ;;
    sshfs)
        needs sshfs
        needs ssh-keygen
        port=$("$BATS_TEST_DIRNAME/ssh-server" "$BATS_TEST_TMPDIR/ssh") ||
            cannot_run "cannot start an ssh server on 127.0.0.1"
        mkdir "$BATS_TEST_TMPDIR/served"
        sshfs -p "$port" -o "IdentityFile=$BATS_TEST_TMPDIR/ssh/user,BatchMode=yes" \
            -o StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null \
            "root@127.0.0.1:$BATS_TEST_TMPDIR/served" "$mnt" 2>/dev/null ||
            cannot_run "cannot mount over sshfs"
        ;;
    rclone)
        needs rclone
        mkdir "$BATS_TEST_TMPDIR/served"
        rclone mount --daemon "$BATS_TEST_TMPDIR/served" "$mnt" || cannot_run "cannot mount with rclone"
        ;;
    esac
    mounted=$mnt
}

# folder_with COMMAND...: a fresh folder on the filesystem, filled by
# COMMAND, and the current folder. On an overlay, COMMAND fills the lower
# layer, and the overlay is mounted fresh over it.
folder_with() {
    if [ "$fs" != overlay ]; then
        cd "$mnt" && rm -rf data && mkdir data && cd data && "$@"
        return
    fi
    cd "$layers" || return
    if [ -n "${mounted:-}" ]; then
        umount "$mounted" || return
        mounted=
    fi
    rm -rf lower upper work && mkdir lower upper work
    (cd lower && "$@")
    mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work "$mnt" ||
        cannot_run "cannot mount an overlay"
    mounted=$mnt
    cd "$mnt" || return
}

# fixture_on_fs LAST: the fixture, in a fresh folder on the filesystem
# under test.
fixture_on_fs() {
    folder_with fixture "$1"
}

# asked_once: in the last traced run, the filesystem said at most once that
# it has no no-replace rename, and at most once that it has no hard links.
asked_once() {
    local refused
    for refused in renameat2 linkat; do
        [ "$(grep -cE "^$refused\(.* = -1 (EINVAL|ENOSYS|EOPNOTSUPP|EPERM|EMLINK|EIO) " "$BATS_TEST_TMPDIR/trace")" -le 1 ] ||
            { echo "$refused refused more than once"; return 1; }
    done
}

# collisions_on FS PATH: on FS, the tool takes PATH (the hard link in place
# of the atomic rename in a build without it), and path is then the one it
# must take; it refuses to replace a file, renames the rest, and asks the
# filesystem at most once for what it lacks.
collisions_on() {
    path=$2
    if [ "$path" = "atomic rename" ] && [ "${RENUMBER_ATOMIC_RENAME:-1}" = 0 ]; then
        path="hard link"
    fi
    make_fs "$1"
    folder_with collisions
    trace 2
    echo "# $fs: $(path_taken)" >&3
    [ "$(path_taken)" = "$path" ]
    [ "$status" -eq 1 ]
    diff -u <(collisions_messages) <(printf '%s\n' "${stderr_lines[@]}")
    after=$(collisions_after)
    assert_state <<<"$after"
    asked_once
}

# on FS PATH: collisions_on FS PATH, and a run killed at any of that path's
# last calls loses nothing and is finished by the next.
on() {
    local path last_call
    collisions_on "$@"
    case $path in
    "atomic rename") last_call="renameat2" ;;
    "hard link") last_call="unlink,unlinkat" ;;
    "checked rename") last_call="rename,renameat" ;;
    esac
    killed_at "" "$last_call"
}

@test "ext4: nothing replaced, nothing lost, a killed run finished" {
    on ext4 "atomic rename"
}

@test "xfs: nothing replaced, nothing lost, a killed run finished" {
    on xfs "atomic rename"
}

@test "btrfs: nothing replaced, nothing lost, a killed run finished" {
    on btrfs "atomic rename"
}

@test "tmpfs: nothing replaced, nothing lost, a killed run finished" {
    on tmpfs "atomic rename"
}

@test "overlayfs, data in the lower layer: nothing replaced, nothing lost, a killed run finished" {
    on overlay "atomic rename"
}

@test "FAT through FUSE: nothing replaced, nothing lost, a killed run finished" {
    on fat "checked rename"
}

@test "exfat through FUSE: nothing replaced, nothing lost, a killed run finished" {
    on exfat "checked rename"
}

@test "NTFS through ntfs-3g: nothing replaced, nothing lost, a killed run finished" {
    on ntfs-3g "hard link"
}

@test "rclone: nothing replaced, nothing lost, a killed run finished" {
    on rclone "checked rename"
}

@test "sshfs: nothing replaced, nothing lost, a move cut short reported for the user to finish" {
    collisions_on sshfs "hard link"
    killed_at "" linkat
    # Killed between the link and the unlink of its first move: sshfs shows
    # the one file under two names as two files, so the next run cannot
    # finish the move, and says what the user can do.
    fixture_on_fs 4
    status=0
    # shellcheck disable=SC2310 # faulty's status is the run's
    faulty 4 -e inject=unlink,unlinkat:signal=KILL:when=1 2>/dev/null || status=$?
    [ "$status" -eq 137 ]
    [ "$(cat sample.in)" = sample.in ]
    [ "$(cat .1.in)" = sample.in ]
    run --separate-stderr "$RENUMBER" <<<4
    [ "$status" -eq 1 ]
    [ "$stderr" = "renumber: cannot rename 'sample.in' to '.1.in': File exists; if a run was cut short here, 'sample.in' and '.1.in' may be one file under two names, which this filesystem cannot show: if both hold the same data, remove 'sample.in'" ]
    rm sample.in
    check "after the move cut short was finished by hand" 4 complete
}

@test "ntfs-3g with permissions: another's files in a sticky folder are refused before any link, and no second name is left" {
    # As a USB disk mounted for several users: Linux's rules for a sticky
    # folder, kept by ntfs-3g, let nobody link root's files there but remove
    # neither name. This kernel refuses the atomic rename there before
    # ntfs-3g is asked; a build without it, or a kernel that asks first,
    # takes the link.
    needs mkfs.ntfs
    truncate -s 16M "$image"
    mkfs.ntfs -q -F -f "$image" >/dev/null 2>&1
    ntfs-3g -o permissions "$image" "$mnt" || cannot_run "cannot mount NTFS through ntfs-3g"
    mounted=$mnt
    fs=ntfs-3g
    fixture_on_fs 0
    refused_when_sticky "${FORCE[0]}" "${FORCE[1]}"
}

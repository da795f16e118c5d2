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
    if [ -n "${bin:-}" ]; then rm -rf "$bin"; fi
    end_sshfs_server
}

# end_sshfs_server: the ssh server of mount_sshfs stopped, if it runs, and
# its folders removed.
end_sshfs_server() {
    if [ -z "${outside:-}" ]; then return; fi
    if [ -e "$outside/ssh/pid" ]; then kill "$(cat "$outside/ssh/pid")"; fi
    rm -rf "$outside"
    outside=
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
    sshfs) mount_sshfs root ;;
    rclone)
        needs rclone
        mkdir "$BATS_TEST_TMPDIR/served"
        rclone mount --daemon "$BATS_TEST_TMPDIR/served" "$mnt" || cannot_run "cannot mount with rclone"
        ;;
    esac
    mounted=$mnt
}

# mount_sshfs LOGIN [OPTION]: a fresh folder, served, mounted on mnt over
# sshfs by an ssh server on the loopback, logged in as LOGIN (root, or
# remote: see tests/ssh-server), with sshfs's OPTION if given. The server's
# folder, and the one served, are outside the case's own folder, which only
# root may enter; end_sshfs_server removes them.
mount_sshfs() {
    needs sshfs
    needs ssh-keygen
    outside=$(mktemp -d)
    chmod 755 "$outside"
    port=$("$BATS_TEST_DIRNAME/ssh-server" "$outside/ssh") ||
        cannot_run "cannot start an ssh server on 127.0.0.1"
    served=$outside/served
    mkdir -m 755 "$served"
    sshfs -p "$port" -o "IdentityFile=$outside/ssh/user,BatchMode=yes" \
        -o StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null ${2:+-o "$2"} \
        "$1@127.0.0.1:$served" "$mnt" 2>/dev/null ||
        cannot_run "cannot mount over sshfs"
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
# it has no no-replace rename, and at most once that it has no hard links,
# but for a refusal that may be the file's alone (EPERM, EIO), which the
# next file's link settles.
asked_once() {
    local refused most
    for refused in renameat2 linkat; do
        most=1
        if [ "$refused" = linkat ] && grep -qE '^linkat\(.* = -1 (EPERM|EIO) ' "$BATS_TEST_TMPDIR/trace"; then
            most=2
        fi
        [ "$(grep -cE "^$refused\(.* = -1 (EINVAL|ENOSYS|EOPNOTSUPP|EPERM|EMLINK|EIO) " "$BATS_TEST_TMPDIR/trace")" -le "$most" ] ||
            { echo "$refused refused more than $most times"; return 1; }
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
    [ "$stderr" = "renumber: cannot rename 'sample.in' to '.1.in': File exists; if a run was cut short here, 'sample.in' and '.1.in' may be one file under two names, which this filesystem cannot show: if both hold the same data, remove 'sample.in'" ] || { echo "$stderr"; return 1; }
    rm sample.in
    check "after the move cut short was finished by hand" 4 complete
}

@test "tmpfs out of inodes: each link refused for want of one, each file goes the checked way, which needs none" {
    local filler=0
    mount -t tmpfs -o nr_inodes=32 tmpfs "$mnt" || cannot_run "cannot mount tmpfs"
    mounted=$mnt
    fs=tmpfs
    fixture_on_fs 2
    # Every inode left taken, by files beside the folder.
    while : 2>/dev/null >"$mnt/filler$filler"; do filler=$((filler + 1)); done
    [ "$(df --output=iavail "$mnt" | tail -n 1)" -eq 0 ]
    run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -e trace=renameat2,linkat,rename \
        -e inject=renameat2:error=EINVAL "$RENUMBER" <<<2
    [ "$status" -eq 0 ] || { echo "status $status: $stderr"; return 1; }
    check "renamed without a free inode" 2 complete
    [ "$(grep -c '^linkat(.* = -1 ENOSPC ' "$BATS_TEST_TMPDIR/trace")" -eq 8 ] || { cat "$BATS_TEST_TMPDIR/trace"; return 1; }
    [ "$(grep -c '^rename(.* = 0$' "$BATS_TEST_TMPDIR/trace")" -eq 8 ]
}

@test "sshfs: the server's owners decide, not this system's uids: another login's files in its sticky folder are renamed" {
    # The server's login owns the files, as uid 4242, which is none of this
    # system's; the tool runs as nobody, which owns neither them nor the
    # folder. The kernel leaves the sticky rule to the server here, which
    # allows the moves.
    mount_sshfs remote allow_other
    mkdir -m 1777 "$served/data"
    cd "$served/data"
    fixture 4
    chown 4242:4242 ./*
    cd "$mnt/data"
    as_nobody
    run --separate-stderr "${as_user[@]}" <<<4
    [ "$status" -eq 0 ] || { echo "status $status: $stderr"; return 1; }
    check "renamed by the server's owner" 4 complete
}

@test "sshfs: a move the server refuses after the link leaves that one file under two names, says which to remove, and no other" {
    local case login user
    # A folder that keeps its names on the server (append-only); and files
    # of the tool's uid, nobody's, in a sticky folder, owned on the server by
    # no login of its but remote's. Nothing here can foresee either: the
    # first link is made, neither name can then be removed, and no file
    # after it is linked.
    while read -r case login user; do
        mount_sshfs "$login" allow_other
        mkdir -m 1777 "$served/data"
        cd "$served/data"
        fixture 1
        chmod 666 ./*
        case $case in
        append-only) chattr +a . 2>/dev/null || cannot_run "needs a filesystem with append-only folders for the tests' folder" ;;
        sticky) chown nobody:"$(id -g nobody)" ./* ;;
        esac
        cd "$mnt/data"
        as_user=()
        if [ "$user" = nobody ]; then as_nobody; else as_user=("$RENUMBER"); fi
        run --separate-stderr "${as_user[@]}" <<<1
        cd "$served/data"
        if [ "$case" = append-only ]; then chattr -a .; fi
        [ "$status" -eq 1 ] || { echo "$case: status $status: $stderr"; return 1; }
        diff -u - <(printf '%s\n' "${stderr_lines[@]}") <<'EOF' || { echo "$case"; return 1; }
renumber: cannot rename 'sample.in' to '.1.in': '.1.in' was made, but 'sample.in' cannot be removed: Permission denied; nor can '.1.in': Permission denied. The two are one file: remove 'sample.in' to finish the move, or '.1.in' to undo it
renumber: cannot rename 'sample.out' to '.1.out': Permission denied
renumber: cannot rename 'test00.in' to '.2.in': Permission denied
renumber: cannot rename 'test00.out' to '.2.out': Permission denied
renumber: cannot rename 'test01.in' to '.3.in': Permission denied
renumber: cannot rename 'test01.out' to '.3.out': Permission denied
EOF
        check "$case: one file under two names" 1
        [ "$(stat -c %i sample.in)" = "$(stat -c %i .1.in)" ]
        [ "$(find . -name '.*.*' | wc -l)" -eq 1 ]
        cd /
        umount "$mnt"
        mounted=
        end_sshfs_server
        rm -rf "$bin"
        bin=
    done <<'CASES'
append-only root root
sticky remote nobody
CASES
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

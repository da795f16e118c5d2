#!/usr/bin/env bats
# The kernels users run, with their own filesystem drivers: Debian 12's 6.1
# and the 6.12 it also ships, booted under qemu (tests/guest.bash), each
# filesystem made fresh on the guest's disk, and on 6.1 FAT, exFAT and NTFS
# through FUSE, and on both NFS 4 over the guest's loopback. On each, the
# path the program takes, read from a trace and printed; a collision
# refused, a missing file reported and the rest renamed; a run killed at
# each renaming call in turn, then run again, losing nothing and finishing.
# The power cuts in those guests are tests/guest-cuts.bats. Needs the
# packages guest_needs names and, the first time, apt to fetch the kernels
# and the NFS programs.

load helpers
load trace
load collisions
load mounts
load guest

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    guest_needs
}

# collide KERNEL FS: the collisions folder renamed on FS.
collide() {
    local initrd=$BATS_TEST_TMPDIR/initrd-$2.gz disk=$BATS_TEST_TMPDIR/$2.img
    guest_initrd "$1" "$2" "$initrd" && guest_disk "$2" "$disk" || return
    guest_boot "$1" "$initrd" "$disk" "fs=$2 last=4 step=collide"
    rm -f "$disk"
}

# expected_path FS: the path taken on FS: the atomic rename, or in a build
# without it the hard link, where FS has hard links.
# FUSE drivers of the old library version have no no-replace rename.
expected_path() {
    case $1 in
    vfat | exfat | fusefat | exfat-fuse) links=no ;;
    *) links=yes ;;
    esac
    if [ "${RENUMBER_ATOMIC_RENAME:-1}" = 1 ] && [ "$1" = "$(guest_format "$1")" ]; then
        echo "atomic rename"
    elif [ "$links" = yes ]; then
        echo "hard link"
    else
        echo "checked rename"
    fi
}

# link_answer TRACE: what linkat answered for the sample's input file, if
# the trace has it: " (link: ERRNO)".
link_answer() {
    sed -nE 's/^linkat\(AT_FDCWD, "sample.in", .* = -1 ([A-Z0-9]+) .*/ (link: \1)/p' "$1"
}

# collisions_in_guests PATTERN FS...: on each FS, the path taken is the
# one expected, a collision is refused, a missing file reported and the
# rest renamed; runs killed at each call of that path lose nothing, and the
# run after each finishes the job.
collisions_in_guests() {
    local fs said trace path failed=0
    in_guests "$1" collide "${@:2}"
    for fs in "${@:2}"; do
        said=$BATS_TEST_TMPDIR/$fs.said trace=$BATS_TEST_TMPDIR/$fs.trace
        sed -n 's/^trace //p' "$said" >"$trace"
        path=$(path_taken "$trace")
        echo "# $(basename "$kernel"), $fs: $path$(link_answer "$trace"); $(grep '^killed at' "$said" | paste -sd ';' | sed 's/;/; /g'), each run again" >&3
        if ! { [ "$path" = "$(expected_path "$fs")" ] &&
            grep -qx 'status 1' "$said" &&
            grep -q '^killed at each of [1-9]' "$said" && ! grep -q '^fault ' "$said" &&
            diff -u <(collisions_messages) <(sed -n 's/^message //p' "$said") &&
            diff -u <(collisions_after | LC_ALL=C sort) <(sed -n 's/^state //p' "$said" | LC_ALL=C sort); }; then
            echo "$fs: path $path; the guest said:"
            cat "$said"
            failed=1
        fi
    done
    return "$failed"
}

@test "Debian 12's 6.1: on every filesystem, FUSE driver and NFS, nothing replaced, a missing file reported, the rest renamed, a killed run finished" {
    collisions_in_guests "$linux_6_1" "${filesystems_6_1[@]}" "${fuse_6_1[@]}" nfs
}

@test "6.12: on every filesystem and NFS, nothing replaced, a missing file reported, the rest renamed, a killed run finished" {
    collisions_in_guests "$linux_6_12" "${filesystems_6_12[@]}" nfs
}

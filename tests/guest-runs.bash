# shellcheck shell=bash
# What the guest suites run on each filesystem, in guests of tests/guest.bash:
# the collisions and the kills at each call, and the power cut right after a
# run that ended. Needs helpers.

load trace
load collisions
load mounts
load guest

# collide KERNEL FS: the collisions folder renamed on FS, then the kills at
# each call. Their fixture is small, as every boot is emulated: three pairs
# give kills before the first rename, inside a pair, between pairs and
# after the last.
collide() {
    local initrd=$BATS_TEST_TMPDIR/initrd-$2.gz disk=$BATS_TEST_TMPDIR/$2.img
    guest_initrd "$1" "$2" "$initrd" && guest_disk "$2" "$disk" || return
    guest_boot "$1" "$initrd" "$disk" "fs=$2 last=1 step=collide"
    guest_undisk "$2" "$disk"
}

# expected_path FS: the path taken on FS: the atomic rename, or in a build
# without it the hard link, where FS has hard links. NFS, 9p and the FUSE
# drivers of the old library version have no no-replace rename.
expected_path() {
    local links atomic
    case $1 in
    vfat | exfat | fusefat | exfat-fuse) links=no ;;
    *) links=yes ;;
    esac
    case $1 in
    fusefat | exfat-fuse | ntfs-3g | nfs-* | 9p-*) atomic=no ;;
    *) atomic=yes ;;
    esac
    if [ "${RENUMBER_ATOMIC_RENAME:-1}" = 1 ] && [ "$atomic" = yes ]; then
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

# The last test index of the runs cut right after they end: 204 renames,
# enough for a directory's fsync alone to leave renames unwritten on vfat.
cut_last=100

# guest_cut_after_end KERNEL FS: on FS, a run that ended and the power cut
# at once; prints the guest's verdict.
guest_cut_after_end() {
    local initrd=$BATS_TEST_TMPDIR/initrd-$2.gz disk=$BATS_TEST_TMPDIR/$2.img said
    guest_initrd "$1" "$2" "$initrd" && guest_disk "$2" "$disk" || return
    # A run that did not end with status 0 says so before the verdict.
    said=$(guest_boot "$1" "$initrd" "$disk" "fs=$2 last=$cut_last step=run") || return
    grep -v '^status 0$' <<<"$said" || [ $? -eq 1 ]
    guest_cut_host "$2" "$disk" || return
    guest_boot "$1" "$initrd" "$disk" "fs=$2 last=$cut_last step=check"
    guest_undisk "$2" "$disk"
}

# guest_cuts_after_end PATTERN FS...: on each FS, the cut after an ended
# run: no rename may be missing. Where the server of a share loses them
# itself, that is printed, and not counted against the program.
guest_cuts_after_end() {
    local fs said failed=0 all=$((2 * (cut_last + 2))) own
    in_guests "$1" guest_cut_after_end "${@:2}"
    for fs in "${@:2}"; do
        said=$BATS_TEST_TMPDIR/$fs.said
        own=
        [ "$(guest_uncommitted "$fs")" = no ] || own=" (lost by its server or daemon: not counted)"
        echo "# $(basename "$kernel"), $fs: $(tail -n 1 "$said")$own" >&3
        if ! { [ "$(cat "$said")" = "renames missing: 0 of $all" ] ||
            { [ -n "$own" ] && [[ $(tail -n 1 "$said") =~ ^"renames missing: "[0-9]+" of $all"$ ]]; }; }; then
            echo "$fs:"
            cat "$said"
            failed=1
        fi
    done
    return "$failed"
}

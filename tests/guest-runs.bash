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
    guest_initrd "$1" "$initrd" "$2"
    guest_disk "$2" "$disk"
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
    local fs said trace path expected failed=0
    in_guests "$1" collide "${@:2}"
    for fs in "${@:2}"; do
        said=$BATS_TEST_TMPDIR/$fs.said trace=$BATS_TEST_TMPDIR/$fs.trace
        sed -n 's/^trace //p' "$said" >"$trace"
        path=$(path_taken "$trace")
        expected=$(expected_path "$fs")
        echo "# $(basename "$kernel"), $fs: $path$(link_answer "$trace"); $(grep '^killed at' "$said" | paste -sd ';' | sed 's/;/; /g'), each run again" >&3
        # shellcheck disable=SC2310 # the collisions' functions print fixed text
        if ! { [ "$path" = "$expected" ] &&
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

# guest_cut_after_end KERNEL FS: on a fresh FS, a run that ended and the
# power cut at once; a run that did not end with status 0 says so. The disk
# is left for guest_cut_check.
guest_cut_after_end() {
    local initrd=$BATS_TEST_TMPDIR/initrd-$2.gz disk=$BATS_TEST_TMPDIR/$2.img said
    guest_initrd "$1" "$initrd" "$2"
    guest_disk "$2" "$disk"
    said=$(guest_boot "$1" "$initrd" "$disk" "fs=$2 last=$cut_last step=run")
    grep -v '^status 0$' <<<"$said" || [ $? -eq 1 ]
    guest_cut_host "$2" "$disk"
}

# guest_cut_check KERNEL FS...: one guest checks the disk that
# guest_cut_after_end left of each FS, which is then gone; prints the
# guest's verdict on each, as "FS: VERDICT". A cut needs a boot of its own,
# its check does not. A share's disk is its server's, checked as the server
# mounts it: its driver is the filesystem's.
guest_cut_check() {
    local kernel=$1 initrd=$BATS_TEST_TMPDIR/initrd-check-$2.gz fs disks=() checked=()
    shift
    for fs in "$@"; do
        disks+=("$BATS_TEST_TMPDIR/$fs.img")
        case $fs in
        nfs-* | smb-*) checked+=("$(guest_format "$fs")") ;;
        *) checked+=("$fs") ;;
        esac
    done
    guest_initrd "$kernel" "$initrd" "${checked[@]}"
    guest_boot "$kernel" "$initrd" "$(IFS=,; echo "${disks[*]}")" \
        "last=$cut_last step=check disks=$(IFS=,; echo "$*")"
    for fs in "$@"; do
        guest_undisk "$fs" "$BATS_TEST_TMPDIR/$fs.img"
    done
}

# guest_cuts_after_end PATTERN FS...: on each FS, the cut after an ended
# run, which ended with status 0: no file may be lost, nor any rename
# missing. Where the server of a share loses renames itself, that is
# printed, and not counted against the program; its files must still all be
# under their old names.
guest_cuts_after_end() {
    local fs said failed=0 all=$((2 * (cut_last + 2))) own last_line others
    in_guests "$1" guest_cut_after_end "${@:2}"
    in_shared_guests "$1" guest_cut_check "${@:2}"
    for fs in "${@:2}"; do
        said=$BATS_TEST_TMPDIR/$fs.said
        own=$(guest_uncommitted "$fs")
        if [ "$own" = no ]; then own=; else own=" (lost by its server or daemon: not counted)"; fi
        last_line=$(tail -n 1 "$said")
        # What else the guest said: only files still under their old names.
        others=$(sed '$d' "$said" | grep -vE '^[a-z0-9]+\.(in|out): not \.[0-9]+\.(in|out) but still ' ||
            [ $? -eq 1 ])
        echo "# $(basename "$kernel"), $fs: $last_line$own" >&3
        if ! { [ "$(cat "$said")" = "renames missing: 0 of $all; files lost: 0" ] ||
            { [ -n "$own" ] && [ -z "$others" ] &&
                [[ $last_line =~ ^"renames missing: "[0-9]+" of $all; files lost: 0"$ ]]; }; }; then
            echo "$fs:"
            cat "$said"
            failed=1
        fi
    done
    return "$failed"
}

#!/usr/bin/env bats
# Power cuts on the kernels users run, with their own filesystem drivers, in
# the guests of tests/guest.bash: on each kernel filesystem of Debian 12's
# 6.1 and 6.12, the guest cutting its own power the moment a run ends, and
# the host killing the guest right after a run and at random moments during
# one; after each, nothing lost, and the next run finishes. On the shares a
# guest serves itself, the server's power cut right after a run, and on a
# folder qemu serves over 9p, the host's disk cut after it; both must keep
# every rename, and so must the FUSE drivers. Needs the packages guest_needs
# names and, the first time, apt to fetch the kernels and the servers; 9p
# needs root.

load helpers
load guest-runs

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    guest_needs
}

teardown() {
    guest_teardown
}

# The last test index of the runs cut at moments the host chooses: 1,004
# renames, enough under emulation for a cut to land inside the run. And how
# many cuts at random moments each filesystem gets, besides the one right
# after a run; more measure better what the filesystems themselves lose.
race_last=500
random_cuts=${RENUMBER_GUEST_CUTS:-2}

# repair_check FS DISK: what the repair tool of a filesystem without a
# journal finds wrong with FS on DISK after a cut, beyond the mark of a
# filesystem not unmounted that every cut leaves.
repair_check() {
    local -A check=([vfat]=fsck.vfat [exfat]=fsck.exfat)
    local tool=${check[$(guest_format "$1")]:-} report
    [ -n "$tool" ] || return 0
    report=$("$tool" -n "$2" 2>&1 | sed 1d |
        grep -vE '^ *$|Dirty bit is set|removing dirty bit|Leaving filesystem unchanged|files, [0-9/]+ clusters$|: clean\.' |
        tr '\n' ' ' || true)
    [ -z "$report" ] || echo "repair $tool: $report"
}

# cut_during KERNEL FS: on FS, runs cut by the host killing the guest: the
# first right after it ended, the others at random moments of a run as long
# as that one. After each cut, what the repair tool says, where FS has one,
# and what the guest says when it boots again.
cut_during() {
    local kernel=$1 fs=$2 initrd=$BATS_TEST_TMPDIR/initrd-$2.gz disk=$BATS_TEST_TMPDIR/$2.img
    local console=$BATS_TEST_TMPDIR/$2.console cut length at
    guest_initrd "$kernel" "$fs" "$initrd" || return
    for cut in end $(seq "$random_cuts"); do
        guest_disk "$fs" "$disk" || return
        guest_start "$kernel" "$initrd" "$disk" "$console" "fs=$fs last=$race_last step=race"
        if ! guest_until "$console" running; then
            guest_kill
            echo "no run began; the guest said:"
            guest_said <"$console"
            return 1
        fi
        if [ "$cut" = end ]; then
            guest_until "$console" status
            guest_kill
            length=$(guest_said <"$console" | sed -n 's/^status 0 after \([0-9.]*\) s$/\1/p')
            [ -n "$length" ] || { guest_said <"$console"; return 1; }
            echo "cut right after a run of $length s"
        else
            at=$(awk -v random="$RANDOM" -v run="$length" 'BEGIN { printf "%.2f", random / 32768 * run }')
            sleep "$at"
            guest_kill
            echo "cut $at s into a run of $length s"
        fi
        guest_said <"$console" | grep '^status' || true
        repair_check "$fs" "$disk"
        guest_boot "$kernel" "$initrd" "$disk" "fs=$fs last=$race_last step=recover"
    done
    rm -f "$disk"
}

# cuts_during PATTERN FS...: on each FS, runs cut by killing the guest: after
# a cut right after a run, every rename is there; after a cut in the middle,
# nothing is lost or copied, and the run after it finishes the job. Where a
# filesystem without a journal lost or damaged a file itself, that is
# printed, and not counted against the program.
cuts_during() {
    local fs said failed=0 own verdicts
    in_guests "$1" cut_during "${@:2}"
    for fs in "${@:2}"; do
        said=$BATS_TEST_TMPDIR/$fs.said
        own=$(guest_unjournaled "$fs")
        # A line per cut of what it and the run after it left, for the log,
        # and then the verdict.
        verdicts=$(awk -v fs="$fs" -v kernel="$(basename "$kernel")" -v own="$own" \
            -v all="$((2 * (race_last + 2)))" '
            function judge() {
                if (cut == "")
                    return
                print "# " kernel ", " fs ", " cut ": " left
                whole = left ~ /after the run after it: every file renamed/ && !faults
                if (cut ~ /^cut right after/)
                    whole = whole && left ~ ("nothing lost, " all " of " all " renamed")
                if (!whole && (cut ~ /^cut right after/ || own == "no" || left !~ /the run after it:/))
                    failed = 1
            }
            /^cut / { judge(); cut = $0; left = ""; faults = 0; next }
            /^fault / { faults++ }
            { left = left (left == "" ? "" : "; ") $0 }
            END { judge(); if (cut == "") failed = 1; print failed ? "failed" : "held" }' "$said")
        guest_verdict "$fs" "$verdicts" || failed=1
    done
    return "$failed"
}

@test "Debian 12's 6.1: on every filesystem, a power cut right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_1" "${filesystems_6_1[@]}"
}

@test "6.12: on every filesystem, a power cut right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_12" "${filesystems_6_12[@]}"
}

@test "Debian 12's 6.1: on NFS and SMB served from ext4, xfs and btrfs, 9p and FUSE, a power cut of the server or disk right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_1" "${shares_cut[@]}" "${virtfs[@]}" "${fuse_6_1[@]}"
}

@test "6.12: on NFS and SMB served from ext4, xfs and btrfs, and 9p, a power cut of the server or disk right after a run keeps every rename" {
    guest_cuts_after_end "$linux_6_12" "${shares_cut[@]}" "${virtfs[@]}"
}

@test "Debian 12's 6.1: on every filesystem, the guest killed during a run or right after it loses nothing, and a rerun finishes" {
    cuts_during "$linux_6_1" "${filesystems_6_1[@]}"
}

@test "6.12: on every filesystem, the guest killed during a run or right after it loses nothing, and a rerun finishes" {
    cuts_during "$linux_6_12" "${filesystems_6_12[@]}"
}

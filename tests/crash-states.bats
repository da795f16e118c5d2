#!/usr/bin/env bats
# What a drive that keeps acknowledged writes in a cache of its own (USB
# sticks, SD cards, most disks) holds when the power goes: in a guest of
# Debian's kernels (tests/guest.bash), qemu logs each write of the disk and
# each flush as it completes (its blklogwrites driver), outside the guest's
# kernel. tests/log-replay then makes, from the image of before and that
# log, the disk as it is at a chosen point, and a second guest checks each
# such disk by content:
# - at the last flush before the mark the guest made the moment a run ended
#   with status 0, every rename is there, each file with its content;
# - at flush points of a run that flushes as it goes, and at some of them
#   with a random part of what the next flush covers (a drive may keep any
#   of it, but never what follows a FUA write it lost, nor an older write
#   over a newer), nothing is lost or copied and a rerun finishes,
#   on the filesystems with a journal; on FAT, exFAT and NTFS under Linux's
#   drivers, which keep none, what each state lost is printed, and a rerun
#   must still run there;
# - so too at random writes of that run, each with every write before it:
#   what a machine killed at that moment leaves on a disk that keeps each
#   write it acknowledged, as qemu's does when it is killed.
# The run that ended is also traced at the block layer: each of its writes
# must be covered by a flush that completed before it ended, and it must
# have made a flush at all. Needs what
# guest_needs names, and tests/log-replay as RENUMBER_LOG_REPLAY.

load helpers
load mounts
load guest

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    : "${RENUMBER_LOG_REPLAY:?set RENUMBER_LOG_REPLAY to the build of tests/log-replay.cpp}"
    guest_needs
}

# The last test index of each run: 504 renames.
last=250
# How many flush points of the flushing run are replayed, evenly spread,
# and at how many of those some of the next flush's writes are added.
points=${RENUMBER_CRASH_POINTS:-6}
subsets=${RENUMBER_CRASH_SUBSETS:-2}
# How many random writes of the flushing run the machine is killed at.
kills=${RENUMBER_CRASH_KILLS:-2}

# entry LISTING MARK: the index of the mark MARK in the log's listing.
entry() {
    awk -v mark="$2" '$2 == "mark" && $5 == mark { print $1 }' "$1"
}

# flushed_before LISTING ENTRY: the point just after the last flush before
# the entry ENTRY: all that a drive surely kept then. A write that had
# completed but that no flush had covered may still be lost.
flushed_before() {
    awk -v to="$2" '$1 < to && $2 ~ /flush/ { at = $1 + 1 } END { print at }' "$1"
}

# flush_points LISTING FROM TO COUNT [WRITES]: of the flush and FUA entries
# between the entries FROM and TO, after which at least WRITES writes come
# before the next flush, COUNT evenly spread, or all if fewer: each the point
# just after the entry. How many there were goes to standard error.
flush_points() {
    awk -v from="$2" -v to="$3" -v least="${5:-0}" '
        $1 > from && $1 < to { kind[$1] = $2; if (first == "") first = $1; last = $1 }
        END {
            for (i = first; i != "" && i <= last; i++) {
                if (kind[i] !~ /flush|fua/)
                    continue
                writes = 0
                for (j = i + 1; j <= last && kind[j] !~ /flush/; j++)
                    if (kind[j] ~ /write|discard/)
                        writes++
                if (writes >= least)
                    print i + 1
            }
        }' "$1" |
        awk -v count="$4" '{ at[NR] = $1 }
        END {
            print NR > "/dev/stderr"
            for (i = 1; i <= (NR < count ? NR : count); i++)
                print at[int((i - 0.5) * NR / (NR < count ? NR : count)) + 1]
        }'
}

# random_writes LISTING FROM TO COUNT: COUNT write entries between the
# entries FROM and TO, picked at random, each the point just after it.
random_writes() {
    awk -v from="$2" -v to="$3" '$1 > from && $1 < to && $2 ~ /write/ { print $1 + 1 }' "$1" |
        shuf -n "$4" | sort -n
}

# crash_states KERNEL FS: on FS, a logged boot, then one that checks each
# replayed state; prints what each said and which states were made.
crash_states() {
    local kernel=$1 fs=$2 tmp=$BATS_TEST_TMPDIR/$2
    local initrd=$tmp.initrd.gz base=$tmp.base.img log=$tmp.log listing=$tmp.listing
    local ended flushing flushed cuts point seed states=() disks=() names=() n=0
    guest_initrd "$kernel" "$initrd" "$fs"
    guest_disk "$fs" "$base"
    # The logged disk has room past the filesystem for the guest's marks.
    cp --sparse=always "$base" "$tmp.img" && truncate -s +1M "$tmp.img" && : >"$log" || return
    (guest_log=$log guest_qemu "$kernel" "$initrd" "$tmp.img" "fs=$fs last=$last step=log") >"$tmp.console"
    guest_said <"$tmp.console"
    rm -f "$tmp.img"
    if ! grep -q 'guest: flushing run: ' "$tmp.console"; then
        echo "fault: the logged boot ended early; the end of its console:"
        tail -n 30 "$tmp.console"
        return 1
    fi
    "$RENUMBER_LOG_REPLAY" "$log" >"$listing" || return
    ended=$(entry "$listing" ended) flushing=$(entry "$listing" flushing)
    flushed=$(entry "$listing" flushed)
    if [ -z "$ended" ] || [ -z "$flushing" ] || [ -z "$flushed" ]; then
        echo "fault: the log lacks a mark"
        return 1
    fi
    ended=$(flushed_before "$listing" "$ended")
    [ -n "$ended" ] || { echo "fault: no flush in the log before the mark \"ended\""; return 1; }
    # make_state NAME END [SEED]: a disk replayed to END, for the check.
    make_state() {
        n=$((n + 1))
        cp --sparse=always "$base" "$tmp.state$n.img" &&
            "$RENUMBER_LOG_REPLAY" "$log" "$tmp.state$n.img" "${@:2}" >"$tmp.applied" || return
        states+=("$1") disks+=("$tmp.state$n.img")
        local what="entry $2"
        [ $# -lt 3 ] || what+=", seed $3, with $(($(wc -w <"$tmp.applied") - 1)) writes the next flush covers"
        names+=("$1 ($what)")
    }
    make_state ended "$ended"
    cuts=$(flush_points "$listing" "$flushing" "$flushed" "$points" 2>"$tmp.count")
    for point in $cuts; do
        make_state cut "$point"
    done
    echo "flush points in the flushing run: $(cat "$tmp.count")"
    cuts=$(flush_points "$listing" "$flushing" "$flushed" "$subsets" 2 2>/dev/null)
    for point in $cuts; do
        seed=$RANDOM
        make_state cut "$point" "$seed"
    done
    cuts=$(random_writes "$listing" "$flushing" "$flushed" "$kills")
    for point in $cuts; do
        make_state killed "$point"
    done
    printf 'made %s\n' "${names[@]}"
    guest_boot "$kernel" "$initrd" "$(IFS=,; echo "${disks[*]}")" \
        "fs=$fs last=$last step=verify states=$(IFS=,; echo "${states[*]}")"
    rm -f "$base" "$log" "${disks[@]}"
}

# crash_states_on PATTERN FS...: on each FS, the block trace shows a flush
# in the run and no write of it left unflushed, the state at its end holds
# every rename, and each state cut or killed mid-run loses nothing and is
# finished by a rerun. Where a filesystem without a journal damaged itself
# at a cut, that is printed and not counted against the program, but the
# rerun must have run.
crash_states_on() {
    local fs said failed=0 own verdicts
    in_guests "$1" crash_states "${@:2}"
    for fs in "${@:2}"; do
        said=$BATS_TEST_TMPDIR/$fs.said
        own=$(guest_unjournaled "$fs")
        verdicts=$(awk -v fs="$fs" -v kernel="$(basename "$kernel")" -v own="$own" '
            function judge() {
                if (state == "")
                    return
                print "# " kernel ", " fs ", " made[state] ": " left
                if (state == 1)
                    whole = left ~ /(^|; )every file renamed$/ && !faults
                else
                    whole = left ~ /after the run after it: every file renamed/ && !faults
                if (!whole && (state == 1 || own == "no" || left !~ /the run after it:/))
                    failed = 1
            }
            /^made / { made[++states] = substr($0, 6); next }
            /^status / && $2 != 0 { failed = 1 }
            /^flushing run: status / && $4 != 0 { failed = 1 }
            /^writes left unflushed when the run ended: / {
                print "# " kernel ", " fs ": " $0
                if ($8 != "0," || $10 < 1) failed = 1
            }
            /^flush points / { print "# " kernel ", " fs ": " $0 }
            /^state [0-9]+: / { judge(); state = $2 + 0; left = ""; faults = 0; next }
            state == "" && /^fault / { failed = 1 }
            /^fault / { faults++ }
            state != "" { left = left (left == "" ? "" : "; ") $0 }
            END {
                judge()
                if (states < 2 || state != states) failed = 1
                print failed ? "failed" : "held"
            }' "$said")
        # shellcheck disable=SC2310 # its status is the verdict
        guest_verdict "$fs" "$verdicts" || failed=1
    done
    return "$failed"
}

@test "Debian 12's 6.1: on every filesystem, a drive's cache keeps every rename of a run that ended; each state a cut or a kill leaves mid-run loses nothing where there is a journal, and is run again on FAT and exFAT" {
    crash_states_on "$linux_6_1" "${filesystems_6_1[@]}"
}

@test "6.12: on every filesystem, a drive's cache keeps every rename of a run that ended; each state a cut or a kill leaves mid-run loses nothing where there is a journal, and is run again on FAT, exFAT and NTFS" {
    crash_states_on "$linux_6_12" "${filesystems_6_12[@]}"
}

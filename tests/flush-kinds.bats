#!/usr/bin/env bats
# The flush at the end of a run on the filesystems that need more than a
# fsync of the folder, made to seem to be under the program by a preloaded
# library (tests/fake-fstype.cpp): a share over SMB, vfat and ntfs3. The
# guests show what these flushes keep; this shows in seconds that they are
# asked for. So too the hint that FUSE, whose daemon may give one file two
# inode numbers, needs for a taken new name.

load helpers

# The types as the kernel marks them: SMB2 and 3, and SMB1 (cifs).
smb=0xFE534D42
cifs=0xFF534D42
vfat=0x4d44
ntfs3=0x7366746e

# flushed_as TYPE [STRACE-OPTION...]: the sample pair renamed, with its
# filesystem seeming to be of TYPE; the calls that open, flush and sync,
# traced; then calls lists them, one a line.
flushed_as() {
    local type=$1
    shift
    : "${RENUMBER_FSTYPE_SHIM:?set RENUMBER_FSTYPE_SHIM to the preloaded library}"
    files sample.in sample.out
    # A sanitized build's runtime would rather come first.
    run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -E "LD_PRELOAD=$RENUMBER_FSTYPE_SHIM" \
        -E "RENUMBER_FAKE_FSTYPE=$type" -E ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
        -e trace=openat,fsync,syncfs "$@" "$RENUMBER" <<<-1
}

@test "on SMB, 1 or later, the last file renamed is opened for writing and flushed, after the folder, which may have no flush of its own" {
    local type
    for type in "$smb" "$cifs"; do
        fresh_folder
        flushed_as "$type"
        [ "$status" -eq 0 ] || { echo "$type: $stderr"; return 1; }
        grep -A3 'openat(AT_FDCWD, "\.",' "$BATS_TEST_TMPDIR/trace" >"$BATS_TEST_TMPDIR/end"
        grep -qE '^fsync\([0-9]+\) += 0' "$BATS_TEST_TMPDIR/end"
        grep -qE '^openat\(AT_FDCWD, "\.1\.out", O_WRONLY\|' "$BATS_TEST_TMPDIR/end" ||
            { echo "$type: the file was not opened for writing"; return 1; }
        [ "$(grep -cE '^fsync\(' "$BATS_TEST_TMPDIR/end")" -eq 2 ]
        # The folder's fsync not supported there: no failure, and the file's
        # flush is still made.
        fresh_folder
        flushed_as "$type" -e inject=fsync:error=EINVAL:when=1
        [ "$status" -eq 0 ] || { echo "$type, no folder flush: status $status: $stderr"; return 1; }
        [ "$(grep -cE '^fsync\([0-9]+\) += 0$' "$BATS_TEST_TMPDIR/trace")" -eq 1 ]
    done
}

@test "on SMB a file that cannot be opened for writing now gives way to the one renamed before it; a flush that fails fails the run" {
    local error which when
    # Held open by another client that shares it for no writer (EBUSY),
    # read-only, refused, busy as a program.
    for error in EBUSY EACCES EPERM EROFS ETXTBSY; do
        fresh_folder
        flushed_as "$smb" -e "inject=openat:error=$error:when=1" -P .1.out
        [ "$status" -eq 0 ] || { echo "$error: status $status: $stderr"; return 1; }
        [ -z "$stderr" ]
        grep -qE '^openat\(AT_FDCWD, "\.1\.out", O_WRONLY\|.* \(INJECTED\)$' "$BATS_TEST_TMPDIR/trace" ||
            { echo "$error: the file was never opened"; return 1; }
    done
    # The last file renamed is a symbolic link, never opened: the file before
    # it is flushed.
    fresh_folder
    ln -s elsewhere sample.out
    flushed_as "$smb"
    [ "$status" -eq 0 ] || { echo "a link last: status $status: $stderr"; return 1; }
    grep -qE '^openat\(AT_FDCWD, "\.1\.in", O_WRONLY\|.* = [0-9]+$' "$BATS_TEST_TMPDIR/trace" ||
        { echo "a link last: the file before it was not opened to be flushed"; return 1; }
    [ "$(grep -cE '^fsync\([0-9]+\) += 0' "$BATS_TEST_TMPDIR/trace")" -eq 2 ]
    # None of them opens: the renames are made, but not confirmed.
    fresh_folder
    flushed_as "$smb" -e inject=openat:error=EACCES -P .1.out -P .1.in
    [ "$status" -eq 1 ] || { echo "none opens: status $status: $stderr"; return 1; }
    [ "$stderr" = "renumber: the renames in '$PWD' were made, but cannot be confirmed on disk: no file renamed in it could be opened for writing, which its server needs" ]
    # The folder's fsync first, then the file's: either one failing fails
    # the run.
    while read -r which when; do
        fresh_folder
        flushed_as "$smb" -e "inject=fsync:error=EIO:when=$when"
        [ "$status" -eq 1 ] || { echo "the $which's flush failed: status $status"; return 1; }
        [ "$stderr" = "renumber: cannot write the renames in '$PWD' to disk: Input/output error" ]
    done <<'FLUSHES'
folder 1
file 2
FLUSHES
}

@test "on vfat and ntfs3 the whole filesystem is synced before the flush, of the folder or, where it cannot be opened, of a file; the flush follows a sync not supported" {
    local type how k
    for type in "$vfat" "$ntfs3"; do
        for how in opened refused unsupported; do
            fresh_folder
            if [ "$how" = unsupported ]; then
                flushed_as "$type" -e inject=syncfs:error=ENOSYS
            else
                flushed_as "$type"
            fi
            # Where refused, the folder's own open, among the run's opens:
            # then a file renamed in it gets the same rule.
            if [ "$how" = refused ]; then
                k=$(grep -E '^openat\(' "$BATS_TEST_TMPDIR/trace" | grep -nE '^openat\(AT_FDCWD, "\.",' | cut -d: -f1)
                [ -n "$k" ]
                fresh_folder
                flushed_as "$type" -e "inject=openat:error=EACCES:when=$k"
                # The refused open was the folder's, and a file's followed.
                grep -qE '^openat\(AT_FDCWD, "\.", .* = -1 EACCES .*\(INJECTED\)$' "$BATS_TEST_TMPDIR/trace" ||
                    { echo "$type: the folder's open was not the one refused"; cat "$BATS_TEST_TMPDIR/trace"; return 1; }
                grep -qE '^openat\(AT_FDCWD, "\.1\.out", .* = [0-9]+$' "$BATS_TEST_TMPDIR/trace"
            fi
            [ "$status" -eq 0 ] || { echo "$type, $how: status $status: $stderr"; return 1; }
            sed -n '/^openat(AT_FDCWD, "\.",/,$p' "$BATS_TEST_TMPDIR/trace" |
                grep -oE '^(syncfs|fsync)' | tr '\n' ' ' >"$BATS_TEST_TMPDIR/order"
            [ "$(cat "$BATS_TEST_TMPDIR/order")" = "syncfs fsync " ] ||
                { echo "$type, $how: $(cat "$BATS_TEST_TMPDIR/order")"; return 1; }
        done
    done
}

@test "on FUSE, a new name taken by a file that may be the old one says which to remove, as the folder spells it, only once a link is made; no other refusal does" {
    : "${RENUMBER_FSTYPE_SHIM:?set RENUMBER_FSTYPE_SHIM to the preloaded library}"
    local fuse=0x65735546 options said
    local hint="File exists; if a run was cut short here, 'sample.in' and '.1.in' may be one file under two names, which this filesystem cannot show: if both hold the same data, remove 'sample.in'"
    # The strace options, and what the taken name's line says after
    # "cannot rename 'sample.in' to '.1.in': ": the hint where the next move
    # makes a link; none where it shows that no run here links (the atomic
    # rename works, or links are refused twice), nor for another refusal.
    # A build without the atomic rename links where the others take it.
    local atomic="File exists"
    [ "${RENUMBER_ATOMIC_RENAME:-1}" = 1 ] || atomic=
    while IFS='|' read -r options said; do
        fresh_folder
        # Twins in case, made first, so that a folder that lists its newest
        # names first shows them after the old name itself.
        files SAMPLE.IN Sample.in sample.IN sample.in sample.out
        # As long as sample.in, as a move cut short would leave it.
        echo sampleXin >.1.in
        # shellcheck disable=SC2086 # the options are words
        run --separate-stderr traced /dev/null -E "LD_PRELOAD=$RENUMBER_FSTYPE_SHIM" \
            -E "RENUMBER_FAKE_FSTYPE=$fuse" -E ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
            $options "$RENUMBER" <<<-1
        [ "$status" -eq 1 ] || { echo "'$options': status $status: $stderr"; return 1; }
        said=${said/atomic/$atomic}
        said=${said:-$hint}
        [ "${stderr_lines[0]}" = "renumber: cannot rename 'sample.in' to '.1.in': $said" ] ||
            { echo "'$options': $stderr"; return 1; }
        [ "$(cat sample.in)" = sample.in ]
        [ "$(cat .1.in)" = sampleXin ]
    done <<'CASES'
-e inject=renameat2:error=EINVAL|
|atomic
-e inject=renameat2:error=EINVAL -e inject=linkat:error=EPERM|File exists
-e inject=renameat2,linkat:error=EACCES|Permission denied
CASES
}

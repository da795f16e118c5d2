#!/usr/bin/env bats
# The flush at the end of a run on the filesystems that need more than a
# fsync of the folder, made to seem to be under the program by a preloaded
# library (tests/fake-fstype.cpp): a share over SMB, vfat and ntfs3. The
# guests show what these flushes keep; this shows in seconds that they are
# asked for.

load helpers

# The types as the kernel marks them.
smb=0xFE534D42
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

@test "on SMB the last file renamed is opened for writing and flushed, after the folder" {
    flushed_as "$smb"
    [ "$status" -eq 0 ] || { echo "$stderr"; return 1; }
    grep -A3 'openat(AT_FDCWD, "\.",' "$BATS_TEST_TMPDIR/trace" >"$BATS_TEST_TMPDIR/end"
    grep -qE '^fsync\([0-9]+\) += 0' "$BATS_TEST_TMPDIR/end"
    grep -qE '^openat\(AT_FDCWD, "\.1\.out", O_WRONLY\|' "$BATS_TEST_TMPDIR/end"
    [ "$(grep -cE '^fsync\(' "$BATS_TEST_TMPDIR/end")" -eq 2 ]
}

@test "on SMB a file that cannot be opened for writing now is no failure; a flush that fails is" {
    local error which when
    # Held open by another client that shares it for no writer (EBUSY),
    # read-only, refused, busy as a program.
    for error in EBUSY EACCES EPERM EROFS ETXTBSY; do
        fresh_folder
        flushed_as "$smb" -P .1.out -e "inject=openat:error=$error"
        [ "$status" -eq 0 ] || { echo "$error: status $status: $stderr"; return 1; }
        [ -z "$stderr" ]
        grep -qE '^openat\(AT_FDCWD, "\.1\.out", O_WRONLY\|.* \(INJECTED\)$' "$BATS_TEST_TMPDIR/trace" ||
            { echo "$error: the file was never opened"; return 1; }
    done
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

@test "on vfat and ntfs3 the whole filesystem is synced before the folder's flush" {
    local type
    for type in "$vfat" "$ntfs3"; do
        fresh_folder
        flushed_as "$type"
        [ "$status" -eq 0 ] || { echo "$type: $stderr"; return 1; }
        sed -n '/^openat(AT_FDCWD, "\.",/,$p' "$BATS_TEST_TMPDIR/trace" |
            grep -oE '^(syncfs|fsync)' | tr '\n' ' ' >"$BATS_TEST_TMPDIR/order"
        [ "$(cat "$BATS_TEST_TMPDIR/order")" = "syncfs fsync " ] ||
            { echo "$type: $(cat "$BATS_TEST_TMPDIR/order")"; return 1; }
    done
}

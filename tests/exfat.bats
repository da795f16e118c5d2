#!/usr/bin/env bats
# A real filesystem that has neither no-replace renames nor hard links:
# exfat, mounted through FUSE as many desktops mount a USB stick. It needs
# root, so it is a suite of its own: where it cannot run, ctest counts it
# skipped.

load helpers

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to mount an exfat image"
    [ -e /dev/fuse ] || cannot_run "needs /dev/fuse"
    command -v mkfs.exfat >/dev/null || cannot_run "needs mkfs.exfat (Debian: exfatprogs)"
    command -v mount.exfat-fuse >/dev/null ||
        cannot_run "needs mount.exfat-fuse (Debian: exfat-fuse)"
    truncate -s 16M "$BATS_TEST_TMPDIR/exfat.img"
    mkfs.exfat "$BATS_TEST_TMPDIR/exfat.img" >/dev/null
    loop=$(losetup -f --show "$BATS_TEST_TMPDIR/exfat.img")
    mkdir "$BATS_TEST_TMPDIR/mnt"
    mount.exfat-fuse "$loop" "$BATS_TEST_TMPDIR/mnt" 2>/dev/null
    mounted=$BATS_TEST_TMPDIR/mnt
    cd "$mounted" || return 1
}

teardown() {
    cd / || true
    if [ -n "${mounted:-}" ]; then umount "$mounted"; fi
    if [ -n "${loop:-}" ]; then losetup -d "$loop"; fi
}

@test "on a real filesystem without hard links, nothing is replaced and the rest is renamed" {
    files sample.in sample.out
    pairs 0 2
    rm test01.in
    printf 'keep\n' >.4.out
    ASAN_OPTIONS=detect_leaks=0 run --separate-stderr strace -qq -o "$BATS_TEST_TMPDIR/trace" \
        -e trace=renameat2,linkat,rename "$RENUMBER" <<<2
    [ "$status" -eq 1 ]
    diff -u - <(printf '%s\n' "${stderr_lines[@]}") <<'EOF'
renumber: cannot rename 'test01.in' to '.3.in': No such file or directory
renumber: cannot rename 'test02.out' to '.4.out': File exists
EOF
    assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
.3.out: test01.out
.4.in: test02.in
.4.out: keep
test02.out: test02.out
EOF
    # It was the filesystem itself that sent the tool down its last path.
    grep -qE '^linkat\(AT_FDCWD, "sample.in", AT_FDCWD, ".1.in", 0\) += -1 EPERM' "$BATS_TEST_TMPDIR/trace"
    grep -qE '^rename\("sample.in", ".1.in"\) += 0' "$BATS_TEST_TMPDIR/trace"
}

# shellcheck shell=bash
# The paths a rename can take, seen through strace, and a folder that meets
# every case a rename can meet on each of them.

# trace INPUT [STRACE-OPTION...]: runs the program under strace; calls then
# lists the renaming system calls it made, one a line.
trace() {
    local input=$1
    shift
    # A sanitized build's leak checker cannot run under ptrace.
    ASAN_OPTIONS=detect_leaks=0 run --separate-stderr strace -qq -o "$BATS_TEST_TMPDIR/trace" \
        -e trace=renameat2,rename,renameat,link,linkat,unlink,unlinkat "$@" \
        "$RENUMBER" < <(printf '%s' "$input")
}

# made PATTERN / not_made PATTERN: whether a call matching the extended
# regular expression PATTERN is among the calls.
made() {
    calls | grep -qE "$1" || { echo "no call matches $1"; return 1; }
}

not_made() {
    ! calls | grep -E "$1" || { echo "calls above match $1"; return 1; }
}

# calls [TRACE]: each call of the trace, the last run's by default, as its
# name and the names it was given.
calls() {
    local line
    while IFS= read -r line; do
        printf '%s' "${line%%(*}"
        grep -oE '"[^"]*"' <<<"$line" | tr -d '"' | tr '\n' ' ' | sed 's/^/ /; s/ $//'
        printf '\n'
    done <"${1:-$BATS_TEST_TMPDIR/trace}"
}

# moves [TRACE]: the first call of each move, whichever path it took, as
# the two names it was given.
moves() {
    calls "$@" | grep -v '^unlink ' | cut -d' ' -f2-
}

# path_taken [TRACE]: how the sample's input file was moved in a traced run,
# the last one by default.
path_taken() {
    local trace=${1:-$BATS_TEST_TMPDIR/trace}
    if grep -qE '^renameat2\(AT_FDCWD, "sample.in", .* = 0$' "$trace"; then
        echo "atomic rename"
    elif grep -qE '^linkat\(AT_FDCWD, "sample.in", .* = 0$' "$trace"; then
        echo "hard link"
    elif grep -qE '^rename\("sample.in", ".1.in"\) += 0$' "$trace"; then
        echo "checked rename"
    else
        echo "none"
    fi
}

# A missing file and a new name already taken, among files to rename, and
# the messages and the folder that a run with 2 leaves. tests/guest-init
# makes the same folder in its guests.
collisions() {
    files sample.in sample.out
    pairs 0 2
    rm test01.in
    printf 'keep\n' >.4.out
}

collisions_messages() {
    cat <<'EOF'
renumber: cannot rename 'test01.in' to '.3.in': No such file or directory
renumber: cannot rename 'test02.out' to '.4.out': File exists
EOF
}

collisions_after() {
    cat <<'EOF'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
.3.out: test01.out
.4.in: test02.in
.4.out: keep
test02.out: test02.out
EOF
}

# A folder with one of each case that a rename can meet: a plain pair, links
# renamed as links (one dangling), a missing file, new names already taken
# (by a file, an empty directory, a dangling link and a directory with a file
# in it), and a file left under both names by a run killed in the middle of a
# move.
tricky_folder() {
    files sample.in sample.out other
    ln -s other test00.in
    ln -s nowhere test00.out
    files test01.out test02.in test02.out test03.in test03.out
    printf 'keep\n' >.5.in
    ln test03.out .5.out
    pairs 4 5
    mkdir .6.in .7.in
    ln -s nowhere .6.out
    printf 'keep\n' >.7.in/file
}

tricky_folder_after() {
    cat <<'EOF'
.1.in: sample.in
.1.out: sample.out
.2.in -> other
.2.out -> nowhere
.3.out: test01.out
.4.in: test02.in
.4.out: test02.out
.5.in: keep
.5.out: test03.out
.6.in/
.6.out -> nowhere
.7.in/
.7.in/file: keep
.7.out: test05.out
other: other
test03.in: test03.in
test04.in: test04.in
test04.out: test04.out
test05.in: test05.in
EOF
}

# fallback_run NAME STRACE-INJECTION...: the tricky folder through one path.
fallback_run() {
    tricky_folder
    trace 5 "$@"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    diff -u - <(printf '%s\n' "${stderr_lines[@]}") <<'EOF'
renumber: cannot rename 'test01.in' to '.3.in': No such file or directory
renumber: cannot rename 'test03.in' to '.5.in': File exists
renumber: cannot rename 'test04.in' to '.6.in': File exists
renumber: cannot rename 'test04.out' to '.6.out': File exists
renumber: cannot rename 'test05.in' to '.7.in': File exists
EOF
    assert_state < <(tricky_folder_after)
}

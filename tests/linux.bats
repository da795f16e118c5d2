#!/usr/bin/env bats
# The Linux build does the renames itself: its exact order and messages, and
# the never-replace rule on every path it can take, with faults injected
# where a filesystem would refuse.

load helpers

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

calls() {
    local line
    while IFS= read -r line; do
        printf '%s' "${line%%(*}"
        grep -oE '"[^"]*"' <<<"$line" | tr -d '"' | tr '\n' ' ' | sed 's/^/ /; s/ $//'
        printf '\n'
    done <"$BATS_TEST_TMPDIR/trace"
}

@test "renames one file at a time, the input file of a pair before its output file" {
    files sample.in sample.out
    pairs 0 1
    trace 1
    [ "$status" -eq 0 ]
    diff -u - <(calls) <<'EOF'
renameat2 sample.in .1.in
renameat2 sample.out .1.out
renameat2 test00.in .2.in
renameat2 test00.out .2.out
renameat2 test01.in .3.in
renameat2 test01.out .3.out
EOF
}

@test "indices are two digits at least, and the last index is included" {
    local n expected
    for n in 0 9 10 100; do
        rm -f ./* ./.[0-9]*
        pairs 0 $((n + 1))
        expected=$(printf 'test%02d.in: test%02d.in\n' $((n + 1)) $((n + 1)))
        expected+=$'\n'$(printf 'test%02d.out: test%02d.out\n' $((n + 1)) $((n + 1)))
        for ((i = 0; i <= n; i++)); do
            expected+=$'\n'$(printf '.%d.in: test%02d.in\n.%d.out: test%02d.out' \
                $((i + 2)) "$i" $((i + 2)) "$i")
        done
        renumber_with $n
        [ "$status" -eq 1 ] # the sample pair is missing
        [ "${#stderr_lines[@]}" -eq 2 ]
        assert_state <<<"$expected"
    done
}

@test "each failed rename is one line naming both names and the reason" {
    pairs 0 0
    printf 'keep\n' >.2.out
    renumber_with 0
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    diff -u - <(printf '%s\n' "${stderr_lines[@]}") <<'EOF'
renumber: cannot rename 'sample.in' to '.1.in': No such file or directory
renumber: cannot rename 'sample.out' to '.1.out': No such file or directory
renumber: cannot rename 'test00.out' to '.2.out': File exists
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

@test "a no-replace rename keeps every file, never replacing one" {
    fallback_run
    made '^renameat2 test02.in .4.in$'
    not_made '^(link|rename) '
}

@test "without no-replace renames, hard links keep every file, never replacing one" {
    local error
    for error in EINVAL ENOSYS EOPNOTSUPP; do
        rm -rf ./* ./.[0-9]*
        fallback_run -e inject=renameat2:error=$error
        made '^link test02.in .4.in$'
        made '^unlink test02.in$'
        not_made '^rename '
    done
}

@test "without hard links either, a checked rename keeps every file, never replacing one" {
    local error
    for error in EPERM EOPNOTSUPP EMLINK; do
        rm -rf ./* ./.[0-9]*
        fallback_run -e inject=renameat2:error=EINVAL -e inject=link,linkat:error=$error
        made '^rename test02.in .4.in$'
    done
}

@test "an error that is not about support is reported, not worked around" {
    files sample.in sample.out
    trace -1 -e inject=renameat2:error=EACCES
    [ "$status" -eq 1 ]
    [ "${#stderr_lines[@]}" -eq 2 ]
    [[ ${stderr_lines[0]} == *": Permission denied" ]]
    not_made '^(link|rename) '
    assert_state <<'EOF'
sample.in: sample.in
sample.out: sample.out
EOF
}

@test "a second run issues the same renames and changes nothing more" {
    files sample.in sample.out
    pairs 0 1
    trace 1
    [ "$status" -eq 0 ]
    cp "$BATS_TEST_TMPDIR/trace" "$BATS_TEST_TMPDIR/first"
    local before
    before=$(state)
    trace 1
    [ "$status" -eq 1 ]
    [ "${#stderr_lines[@]}" -eq 6 ]
    diff -u <(state) <(printf '%s\n' "$before")
    diff <(cut -d')' -f1 "$BATS_TEST_TMPDIR/first") <(cut -d')' -f1 "$BATS_TEST_TMPDIR/trace")
}

@test "arguments and the environment change nothing" {
    files sample.in sample.out
    run --separate-stderr env -i LANG=fr_FR.UTF-8 "$RENUMBER" --help -n 5 <<<0
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
EOF
}

@test "standard input that cannot be read is refused, and nothing renamed" {
    files sample.in sample.out
    # shellcheck disable=SC2016 # expanded by the inner shell
    run --separate-stderr bash -c '"$RENUMBER" <&-'
    [ "$status" -eq 2 ]
    [ "$stderr" = "renumber: cannot read standard input: Bad file descriptor" ]
    run --separate-stderr "$RENUMBER" <.
    [ "$status" -eq 2 ]
    [ "$stderr" = "renumber: cannot read standard input: Is a directory" ]
    assert_state <<'EOF'
sample.in: sample.in
sample.out: sample.out
EOF
}

@test "each kind of unusable count has its own clear message" {
    renumber_with "x"
    [ "$status" -eq 2 ]
    [ "$stderr" = "renumber: expected the last test index, a whole number, on standard input" ]
    renumber_with "-2147483649"
    [ "$status" -eq 2 ]
    [ "$stderr" = "renumber: the last test index must be between -2147483648 and 2147483645" ]
}

@test "an endless stream of blanks or zeros ends in a refusal, not a hang" {
    files sample.in sample.out
    local source
    for source in "yes ' '" "tr '\\0' 0 </dev/zero"; do
        run --separate-stderr bash -c "$source | timeout 20 \"\$RENUMBER\""
        [ "$status" -eq 2 ] || { echo "$source: status $status"; return 1; }
        [ "$stderr" = "renumber: no whole number within the first 1048576 bytes of standard input" ]
    done
    assert_state <<'EOF'
sample.in: sample.in
sample.out: sample.out
EOF
}

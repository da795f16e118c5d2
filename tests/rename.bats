#!/usr/bin/env bats
# What every build must do, whatever carries out the renames. Messages are
# the business of whatever carries them out, so only the folder and the exit
# status are compared here.

load helpers

@test "renames the sample pair and test pairs 0 through N to running numbers" {
    files sample.in sample.out
    pairs 0 2
    renumber_with 1
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ -z "$stderr" ]
    assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
.3.in: test01.in
.3.out: test01.out
test02.in: test02.in
test02.out: test02.out
EOF
}

@test "a rename that fails still uses up its number, and the run goes on" {
    pairs 0 2
    rm test01.in
    renumber_with 2
    [ "$status" -eq 1 ]
    assert_state <<'EOF'
.2.in: test00.in
.2.out: test00.out
.3.out: test01.out
.4.in: test02.in
.4.out: test02.out
EOF
}

@test "a file that already has the new name is never replaced, and fails the run, whichever file it is" {
    local taken old
    # A new name taken for each of the four kinds of line: the sample's
    # files and a test's.
    while read -r taken old; do
        fresh_folder
        files sample.in sample.out
        pairs 0 0
        printf 'keep\n' >"$taken"
        renumber_with 0
        [ "$status" -eq 1 ] || { echo "$taken taken: status $status"; return 1; }
        [ "$(cat "$taken")" = keep ]
        [ "$(cat "$old")" = "$old" ]
        # The other three renamed as ever: five files in all.
        [ "$(find . -name '.[12].*' | wc -l)" -eq 4 ]
        [ "$(find . -type f | wc -l)" -eq 5 ]
    done <<'CASES'
.1.in sample.in
.1.out sample.out
.2.in test00.in
.2.out test00.out
CASES
}

@test "a negative last index renames the sample pair only" {
    files sample.in sample.out
    pairs 0 0
    renumber_with -1
    [ "$status" -eq 0 ]
    assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
test00.in: test00.in
test00.out: test00.out
EOF
}

@test "a last index saved by a Windows editor is read whole, with a byte order mark or without" {
    local encoding last bytes stem next
    # As printf's format, the last index it holds: UTF-8 and UTF-16 either
    # way round after their marks (Notepad's "Unicode", Windows PowerShell's
    # "echo 0 > n.txt"), and UTF-16 without one (as .NET's UnicodeEncoding
    # can write it), whose "12", read a byte at a time, would be 1.
    while read -r encoding last bytes; do
        fresh_folder
        files sample.in sample.out
        pairs 0 13
        # shellcheck disable=SC2059 # the bytes are the format
        run --separate-stderr "$RENUMBER" < <(printf "$bytes")
        [ "$status" -eq 0 ] || { echo "$encoding: status $status: $stderr"; return 1; }
        printf -v stem 'test%02d' "$last"
        printf -v next 'test%02d' $((last + 1))
        [ "$(cat ".$((last + 2)).in")" = "$stem.in" ] || { echo "$encoding: $stem.in not renamed"; return 1; }
        [ "$(cat ".$((last + 2)).out")" = "$stem.out" ]
        [ "$(cat "$next.in")" = "$next.in" ] || { echo "$encoding: $next.in renamed"; return 1; }
        [ "$(cat .1.in)" = sample.in ]
    done <<'EOF'
UTF-8-marked 0 \xEF\xBB\xBF\r\n0\r\n
UTF-16LE-marked 0 \xFF\xFE0\x00\r\x00\n\x00
UTF-16BE-marked 0 \xFE\xFF\x00\r\x00\n\x000
UTF-16LE 12 1\x002\x00\r\x00\n\x00
UTF-16BE 12 \x001\x002\x00\r\x00\n
EOF
}

@test "a last index that cannot be used renames nothing, exits 2 and says why" {
    files sample.in sample.out
    pairs 0 0
    local input message
    # The input, then the message, each on a line of its own.
    while IFS= read -r input && IFS= read -r message; do
        renumber_with "$input"
        [ "$status" -eq 2 ] || { echo "input '$input': status $status"; return 1; }
        [ -z "$output" ]
        # The Windows build ends its lines with a carriage return.
        [ "${stderr%$'\r'}" = "$message" ] || { echo "input '$input': $stderr"; return 1; }
    done <<'EOF'

renumber: expected the last test index, a whole number, on standard input
three
renumber: expected the last test index, a whole number, on standard input
+-3
renumber: expected the last test index, a whole number, on standard input
2147483646
renumber: the last test index must be between -2147483648 and 2147483645
-2147483649
renumber: the last test index must be between -2147483648 and 2147483645
EOF
    # A stray zero byte before "12": big-endian UTF-16 would be "1".
    run --separate-stderr "$RENUMBER" < <(printf '\0'; printf '12\n')
    [ "$status" -eq 2 ] || { echo "a stray zero: status $status"; return 1; }
    # Standard input is bytes on every system, its line ends never made
    # anything else: 600,000 CR LF before the number are past the bytes read,
    # and UTF-16BE's CR and two characters that are no digits are no number,
    # where CR LF made LF would leave "1".
    local bytes said
    while IFS='|' read -r bytes said; do
        run --separate-stderr "$RENUMBER" < <(if [ "$bytes" = crlf ]; then
            yes $'\r' | head -n 600000
            printf 0
        else printf '%b' "$bytes"; fi)
        [ "$status" -eq 2 ] || { echo "$bytes: status $status: $stderr"; return 1; }
        [ "${stderr%$'\r'}" = "renumber: $said" ] || { echo "$bytes: $stderr"; return 1; }
    done <<'EOF'
crlf|no whole number within the first 1048576 bytes of standard input
\xfe\xff\x00\r\n\x001\x00|expected the last test index, a whole number, on standard input
EOF
    assert_state <<'EOF'
sample.in: sample.in
sample.out: sample.out
test00.in: test00.in
test00.out: test00.out
EOF
}

#!/usr/bin/env bats
# A POSIX build does the renames itself: its exact order and messages, and
# the never-replace rule on every path it can take, with faults injected
# where a filesystem would refuse.

load helpers
load trace
load tricky

@test "renames one file at a time, the input file of a pair before its output file" {
    files sample.in sample.out
    pairs 0 1
    trace 1
    [ "$status" -eq 0 ]
    diff -u - <(moves) <<'EOF'
sample.in .1.in
sample.out .1.out
test00.in .2.in
test00.out .2.out
test01.in .3.in
test01.out .3.out
EOF
}

@test "indices are two digits at least, and the last index is included" {
    local n last number next
    # N, the last pair renamed, its number, and the first pair left alone.
    while read -r n last number next; do
        rm -f ./* ./.[0-9]*
        pairs 0 $((n + 1))
        renumber_with "$n"
        [ "$status" -eq 1 ] # the sample pair is missing
        [ "${#stderr_lines[@]}" -eq 2 ]
        [ "$(cat ".$number.in")" = "$last.in" ] || { echo "N = $n: .$number.in"; return 1; }
        [ "$(cat ".$number.out")" = "$last.out" ] || { echo "N = $n: .$number.out"; return 1; }
        diff -u <(printf '%s\n' "$next.in" "$next.out") <(find . -name 'test*' | sed 's|^./||' | sort)
        [ "$(find . -name '.*.*' | wc -l)" -eq $((2 * (n + 1))) ]
    done <<'EOF'
0 test00 2 test01
9 test09 11 test10
10 test10 12 test11
99 test99 101 test100
100 test100 102 test101
EOF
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

@test "without no-replace renames, hard links keep every file, never replacing one" {
    local error
    for error in EINVAL ENOSYS EOPNOTSUPP; do
        fresh_folder
        tricky_run -e inject=renameat2:error=$error
        made '^linkat test02.in .4.in$'
        made '^unlink test02.in$'
        not_made '^rename '
    done
}

@test "a link's error is sorted by what it means: the rename reported, or the checked rename tried" {
    local error outcome reason
    # linkat's error; whether the move is reported with that reason, or the
    # filesystem is taken to have no hard links and the checked rename made.
    while read -r error outcome reason; do
        fresh_folder
        # Shown if the case fails: which row it was.
        echo "linkat answers $error"
        if [ "$outcome" = checked ]; then
            tricky_run -e inject=renameat2:error=EINVAL -e "inject=link,linkat:error=$error"
            made '^rename test02.in .4.in$'
        else
            files sample.in sample.out
            trace -1 -e inject=renameat2:error=EINVAL -e "inject=link,linkat:error=$error"
            [ "$status" -eq 1 ]
            # With ENOENT the run also says that it found no file to rename.
            diff -u - <(printf '%s\n' "${stderr_lines[@]}" | grep "^renumber: cannot rename ") <<EOF
renumber: cannot rename 'sample.in' to '.1.in': $reason
renumber: cannot rename 'sample.out' to '.1.out': $reason
EOF
            not_made '^rename '
            assert_state <<'EOF'
sample.in: sample.in
sample.out: sample.out
EOF
        fi
    done <<'EOF'
EPERM checked
EMLINK checked
EOPNOTSUPP checked
ENOSYS checked
EIO checked
EEXIST reported File exists
ENOENT reported No such file or directory
ENOSPC checked
EACCES reported Permission denied
EROFS reported Read-only file system
EOF
}

# refused_once: the sample pair and test pair 0 in the current folder
# renamed on the hard-link path, where linkat refuses the name sample.in
# alone; traced, with the strace options given before the program, if any.
# Only that move may take the checked rename, and every later one the link.
refused_once() {
    run --separate-stderr "$@" traced "$BATS_TEST_TMPDIR/trace" \
        -e trace=renameat2,rename,renameat,linkat,unlink,unlinkat \
        -e inject=renameat2:error=EINVAL "$RENUMBER" <<<0
    [ "$status" -eq 0 ]
    diff -u - <(calls | grep -v '^renameat2 ') <<'EOF'
linkat sample.in .1.in
rename sample.in .1.in
linkat sample.out .1.out
unlink sample.out
linkat test00.in .2.in
unlink test00.in
linkat test00.out .2.out
unlink test00.out
EOF
    grep -q '^linkat(AT_FDCWD, "sample.in", .* = -1 EPERM ' "$BATS_TEST_TMPDIR/trace"
}

@test "a link refused to a folder sends it the checked way, and later moves keep the hard link" {
    mkdir sample.in
    files sample.out
    pairs 0 0
    refused_once
    assert_state <<'EOF'
.1.in/
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
EOF
}

@test "a link refused to another user's file sends it the checked way, and later moves keep the hard link" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to give a file to another user"
    [ "$(cat /proc/sys/fs/protected_hardlinks)" = 1 ] ||
        cannot_run "needs fs.protected_hardlinks = 1, under which Linux refuses such a link"
    files sample.in sample.out
    pairs 0 0
    chown nobody sample.in
    # Root, without the powers that let it link, or write, any file: as any
    # other user, it may not link a file it neither owns nor may write.
    local powers=-dac_override,-dac_read_search,-fowner
    refused_once setpriv --bounding-set="$powers" --inh-caps="$powers"
    assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
EOF
    [ "$(stat -c %U .1.in)" = nobody ]
}

@test "a folder's name is shown as written, but for what a terminal would take for control, escaped as the shell writes it" {
    local name=$'a\nrenumber: all files renamed\e[31m'
    mkdir "$BATS_TEST_TMPDIR/$name"
    cd "$BATS_TEST_TMPDIR/$name"
    run --separate-stderr "$RENUMBER" <<<-1
    [ "$status" -eq 1 ]
    diff -u - <(printf '%s\n' "${stderr_lines[@]}") <<EOF
renumber: cannot rename 'sample.in' to '.1.in': No such file or directory
renumber: cannot rename 'sample.out' to '.1.out': No such file or directory
renumber: none of the files to rename is in \$'$BATS_TEST_TMPDIR/a\\nrenumber: all files renamed\\x1b[31m': is it the folder of the test data?
EOF
}

@test "a message longer than a page, in a folder whose path is near the system's limit or past it, is written whole" {
    local length folder
    # A path of 4,050 bytes, within PATH_MAX, so that the message about it
    # is longer than 4,096; and one of 5,010, past PATH_MAX, which only a
    # walk into it one folder at a time reaches.
    for length in 4050 5010; do
        cd "$BATS_TEST_TMPDIR"
        rm -rf deep
        mkdir deep
        cd deep
        while [ "${#PWD}" -lt $((length - 200)) ]; do
            mkdir "$(printf 'd%.0s' {1..199})"
            cd "$(printf 'd%.0s' {1..199})"
        done
        folder=$(printf 'e%.0s' $(seq $((length - 1 - ${#PWD}))))
        mkdir "$folder"
        cd "$folder"
        [ "${#PWD}" -eq "$length" ]
        run --separate-stderr "$RENUMBER" <<<-1
        [ "$status" -eq 1 ]
        [ "${stderr_lines[2]}" = "renumber: none of the files to rename is in '$PWD': is it the folder of the test data?" ] ||
            { echo "$length: ${#stderr_lines[2]} bytes: ${stderr_lines[2]: -80}"; return 1; }
    done
}

@test "a link refused to a file of its own flags is that file's, first or not: later moves keep the hard link" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to make a file immutable"
    local flag file new mode powers
    # The file's flag, the file, its new name, its mode: the run's first
    # file, whose refusal comes before any link has shown that the
    # filesystem has them, and one after; and a first file that its owner
    # may not read, run without the powers that would let root read it
    # anyway, whose flags can be read only without opening it.
    while read -r flag file new mode; do
        fresh_folder
        files sample.in sample.out
        pairs 0 1
        chmod "$mode" "$file"
        chattr "+$flag" "$file" 2>/dev/null ||
            cannot_run "needs a filesystem with immutable files for the tests' folder"
        powers=-dac_override,-dac_read_search
        run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" \
            -e trace=renameat2,rename,renameat,linkat,unlink,unlinkat \
            -e inject=renameat2:error=EINVAL \
            setpriv --bounding-set="$powers" --inh-caps="$powers" "$RENUMBER" <<<1
        chattr "-$flag" "$file"
        [ "$status" -eq 1 ] || { echo "$flag $file: status $status"; return 1; }
        [ "$stderr" = "renumber: cannot rename '$file' to '$new': Operation not permitted" ] ||
            { echo "$flag $file: $stderr"; return 1; }
        # Every move by link, but the refused one, which the checked rename
        # tried too.
        calls | grep -v '^renameat2 ' >"$BATS_TEST_TMPDIR/calls"
        diff -u - "$BATS_TEST_TMPDIR/calls" < <(
            for old in sample.in sample.out test00.in test00.out test01.in test01.out; do
                case $old in
                sample.*) to=.1.${old#*.} ;;
                test00.*) to=.2.${old#*.} ;;
                *) to=.3.${old#*.} ;;
                esac
                echo "linkat $old $to"
                if [ "$old" = "$file" ]; then echo "rename $old $to"; else echo "unlink $old"; fi
            done) || { echo "$flag $file"; return 1; }
    done <<'CASES'
i sample.in .1.in 644
a sample.in .1.in 644
i test00.in .2.in 644
i sample.in .1.in 200
CASES
}

@test "a link refused to a file at its most links, or for want of an inode, is that file's, first or not: later moves keep the hard link" {
    local error
    for error in EMLINK ENOSPC; do
        fresh_folder
        files sample.in sample.out
        run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" \
            -e trace=renameat2,rename,renameat,linkat,unlink,unlinkat \
            -e inject=renameat2:error=EINVAL -e "inject=linkat:error=$error:when=1" "$RENUMBER" <<<-1
        [ "$status" -eq 0 ] || { echo "$error: status $status: $stderr"; return 1; }
        calls | grep -v '^renameat2 ' >"$BATS_TEST_TMPDIR/calls"
        diff -u - "$BATS_TEST_TMPDIR/calls" <<'EOF' || { echo "$error"; return 1; }
linkat sample.in .1.in
rename sample.in .1.in
linkat sample.out .1.out
unlink sample.out
EOF
    done
}

@test "a link refused to one file, once a link was made, is that file's: later moves keep the hard link" {
    local error
    # Refusals that, before any link, would say the filesystem has none: a
    # link made since says it has them, so only the third file, test00.in,
    # takes the checked rename.
    for error in EPERM EMLINK EIO; do
        fresh_folder
        files sample.in sample.out
        pairs 0 0
        run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" \
            -e trace=renameat2,rename,renameat,linkat,unlink,unlinkat \
            -e inject=renameat2:error=EINVAL -e "inject=linkat:error=$error:when=3" "$RENUMBER" <<<0
        [ "$status" -eq 0 ] || { echo "$error: status $status: $stderr"; return 1; }
        calls | grep -v '^renameat2 ' >"$BATS_TEST_TMPDIR/calls"
        diff -u - "$BATS_TEST_TMPDIR/calls" <<'EOF' || { echo "$error"; return 1; }
linkat sample.in .1.in
unlink sample.in
linkat sample.out .1.out
unlink sample.out
linkat test00.in .2.in
rename test00.in .2.in
linkat test00.out .2.out
unlink test00.out
EOF
    done
}

@test "a link refused before any was made, for a reason that may be that file's, is settled by the next file's link" {
    local error when calls
    # EPERM is POSIX's word for a filesystem without links, and Linux's for
    # a file that keeps its names, another's file, or a folder; EIO is
    # rclone's for a link it cannot make, and a fault that may pass. A first
    # refusal alone may be that file's, so the second file's link decides
    # whether the filesystem has links.
    while read -r error when calls; do
        fresh_folder
        files sample.in sample.out
        pairs 0 0
        run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" \
            -e trace=renameat2,rename,renameat,linkat,unlink,unlinkat \
            -e inject=renameat2:error=EINVAL -e "inject=linkat:error=$error$when" "$RENUMBER" <<<0
        [ "$status" -eq 0 ] || { echo "$error$when: status $status: $stderr"; return 1; }
        calls | grep -E '^(linkat|rename|unlink) ' >"$BATS_TEST_TMPDIR/calls"
        diff -u <(tr ';' '\n' <<<"$calls") "$BATS_TEST_TMPDIR/calls" || { echo "$error$when"; return 1; }
        assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
EOF
    done <<'CASES'
EPERM :when=1 linkat sample.in .1.in;rename sample.in .1.in;linkat sample.out .1.out;unlink sample.out;linkat test00.in .2.in;unlink test00.in;linkat test00.out .2.out;unlink test00.out
EPERM :when=1+ linkat sample.in .1.in;rename sample.in .1.in;linkat sample.out .1.out;rename sample.out .1.out;rename test00.in .2.in;rename test00.out .2.out
EIO :when=1 linkat sample.in .1.in;rename sample.in .1.in;linkat sample.out .1.out;unlink sample.out;linkat test00.in .2.in;unlink test00.in;linkat test00.out .2.out;unlink test00.out
EIO :when=1+ linkat sample.in .1.in;rename sample.in .1.in;linkat sample.out .1.out;rename sample.out .1.out;rename test00.in .2.in;rename test00.out .2.out
CASES
}

@test "a filesystem is asked once a run whether it has no-replace renames, and hard links" {
    local renames links options listed
    # How many times a run of six moves asks each, with the options given. A build
    # without the atomic rename never asks for it.
    while read -r renames links options; do
        renames=$((renames * ${RENUMBER_ATOMIC_RENAME:-1}))
        fresh_folder
        files sample.in sample.out
        pairs 0 1
        # shellcheck disable=SC2086 # the options are words
        trace 1 $options
        [ "$status" -eq 0 ]
        listed=$(calls)
        [ "$(grep -c '^renameat2 ' <<<"$listed")" -eq "$renames" ] || { echo "$options"; echo "$listed"; return 1; }
        [ "$(grep -c '^linkat ' <<<"$listed")" -eq "$links" ] || { echo "$options"; echo "$listed"; return 1; }
        [ "$(find . -name '.*.*' | wc -l)" -eq 6 ]
    done <<'EOF'
1 6 -e inject=renameat2:error=EINVAL
1 2 -e inject=renameat2:error=EINVAL -e inject=link,linkat:error=EPERM
1 1 -e inject=renameat2:error=EINVAL -e inject=link,linkat:error=ENOSYS
EOF
}

@test "a check for the new name that fails stops that rename, with the check's error" {
    files sample.in sample.out
    # Only the move onto .1.out takes the checked rename, and its check fails.
    trace -1 -e trace=renameat2,linkat,rename,renameat,lstat,newfstatat,statx -P .1.out \
        -e inject=renameat2:error=EINVAL -e inject=linkat:error=EPERM \
        -e inject=lstat,newfstatat,statx:error=EACCES
    [ "$status" -eq 1 ]
    [ "$stderr" = "renumber: cannot rename 'sample.out' to '.1.out': Permission denied" ]
    not_made '^rename '
    assert_state <<'EOF'
.1.in: sample.in
sample.out: sample.out
EOF
}

@test "a new name taken, where the old name cannot be looked at, is refused as taken, not as moved by another run" {
    files sample.in sample.out
    echo stale >.1.in
    # The look at sample.in, that asks whether another run moved it, fails.
    trace -1 -e trace=renameat2,lstat,newfstatat,statx -P sample.in \
        -e inject=lstat,newfstatat,statx:error=EACCES
    [ "$status" -eq 1 ]
    # strace says first where it found the path.
    diff -u - <(grep '^renumber: ' <<<"$stderr") <<'EOF'
renumber: cannot rename 'sample.in' to '.1.in': File exists
EOF
    assert_state <<'EOF'
.1.in: stale
.1.out: sample.out
sample.in: sample.in
EOF
}

@test "on the hard-link path, a link whose old name cannot be removed is undone, and the move refused" {
    local error reason
    # unlink's first answer, for sample.in; the undo's own unlink of .1.in
    # is the second, and works. Errors whose words glibc and musl share.
    while read -r error reason; do
        fresh_folder
        files sample.in sample.out
        trace -1 -e inject=renameat2:error=EINVAL -e "inject=unlink,unlinkat:error=$error:when=1"
        [ "$status" -eq 1 ] || { echo "$error: status $status"; return 1; }
        [ "$stderr" = "renumber: cannot rename 'sample.in' to '.1.in': '.1.in' was made, but 'sample.in' cannot be removed: $reason; '.1.in' was removed again" ]
        diff -u - <(calls | grep -v '^renameat2 ') <<'CALLS'
linkat sample.in .1.in
unlink sample.in
unlink .1.in
linkat sample.out .1.out
unlink sample.out
CALLS
        assert_state <<'STATE'
.1.out: sample.out
sample.in: sample.in
STATE
    done <<'ANSWERS'
EACCES Permission denied
EPERM Operation not permitted
EROFS Read-only file system
ANSWERS
    # Where the undo is refused too, the user is told what is left, and
    # which name to remove: the run cannot.
    fresh_folder
    files sample.in sample.out
    trace -1 -e inject=renameat2:error=EINVAL -e "inject=unlink,unlinkat:error=EPERM:when=1..2"
    [ "$status" -eq 1 ]
    [ "$stderr" = "renumber: cannot rename 'sample.in' to '.1.in': '.1.in' was made, but 'sample.in' cannot be removed: Operation not permitted; nor can '.1.in': Operation not permitted. The two are one file: remove 'sample.in' to finish the move, or '.1.in' to undo it" ]
    assert_state <<'STATE'
.1.in: sample.in
.1.out: sample.out
sample.in: sample.in
STATE
    [ "$(stat -c %i .1.in)" = "$(stat -c %i sample.in)" ]
    # One file under two names is as many as a run leaves: no link more,
    # where every removal is refused, as in a folder made append-only
    # mid-run; the files after it go by the checked rename.
    fresh_folder
    files sample.in sample.out
    pairs 0 0
    trace 0 -e inject=renameat2:error=EINVAL -e inject=unlink,unlinkat:error=EPERM
    [ "$status" -eq 1 ]
    diff -u - <(calls | grep -v '^renameat2 ') <<'CALLS'
linkat sample.in .1.in
unlink sample.in
unlink .1.in
rename sample.out .1.out
rename test00.in .2.in
rename test00.out .2.out
CALLS
}

@test "an error that is not about support is reported, not worked around" {
    files sample.in sample.out
    trace -1 -e inject=renameat2,linkat:error=EACCES
    [ "$status" -eq 1 ]
    [ "${#stderr_lines[@]}" -eq 2 ]
    [[ ${stderr_lines[0]} == *": Permission denied" ]]
    # One call a file: the refusal was not taken for a missing feature.
    [ "$(calls | wc -l)" -eq 2 ]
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
    [ "${#stderr_lines[@]}" -eq 7 ]
    [ "${stderr_lines[6]}" = "renumber: '$PWD' is renumbered already: none of the files to rename is there, and every new name is" ]
    diff -u <(state) <(printf '%s\n' "$before")
    diff <(moves "$BATS_TEST_TMPDIR/first") <(moves)
}

@test "a run that finds none of its files says whether the folder is renumbered already, or may be the wrong one" {
    local files last line
    # The files there, the last index, the last message.
    while IFS='|' read -r files last line; do
        fresh_folder
        # shellcheck disable=SC2086 # a list of plain names
        [ -z "$files" ] || files $files
        run --separate-stderr "$RENUMBER" <<<"$last"
        [ "$status" -eq 1 ] || { echo "$files: status $status"; return 1; }
        [ "${stderr_lines[-1]}" = "renumber: ${line//FOLDER/$PWD}" ] ||
            { echo "$files: ${stderr_lines[-1]}"; return 1; }
    done <<'CASES'
|0|none of the files to rename is in 'FOLDER': is it the folder of the test data?
.1.in .1.out .2.in|0|none of the files to rename is in 'FOLDER': is it the folder of the test data?
.1.in .1.out .2.in .2.out|0|'FOLDER' is renumbered already: none of the files to rename is there, and every new name is
.1.in .1.out|-1|'FOLDER' is renumbered already: none of the files to rename is there, and every new name is
CASES
}

@test "arguments and the environment change nothing, and arguments are said to be ignored" {
    local args
    # One word, as a first user's --help, and several.
    for args in "--help" "--help -n 5"; do
        fresh_folder
        files sample.in sample.out
        # shellcheck disable=SC2086 # the arguments are words
        run --separate-stderr env -i LANG=fr_FR.UTF-8 "$RENUMBER" $args <<<0
        [ "$status" -eq 1 ] || { echo "$args: status $status"; return 1; }
        [ -z "$output" ]
        [ "${stderr_lines[0]}" = "renumber: arguments are ignored: the last test index is read from standard input" ] ||
            { echo "$args: $stderr"; return 1; }
        [ "${#stderr_lines[@]}" -eq 3 ]
        assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
EOF
    done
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

@test "an ended run writes its renames to disk once, after the last, whatever became of them" {
    local input
    for input in 1 -1; do
        fresh_folder
        files sample.in
        pairs 0 1
        # The later set of calls to trace replaces the one trace gives.
        trace "$input" -e trace=renameat2,rename,renameat,linkat,unlink,unlinkat,fsync,fdatasync,sync,syncfs,open,openat
        [ "$status" -eq 1 ] # sample.out is missing
        # One flush, of the folder itself, after every rename.
        [ "$(calls | grep -cE '^(f|fdata)?sync|^syncfs')" -eq 1 ]
        calls | tail -n 1 | grep -qx fsync
        grep -qE '^open(at)?\((AT_FDCWD, )?"\.", O_RDONLY\|[^)]*O_DIRECTORY' "$BATS_TEST_TMPDIR/trace"
    done
}

@test "a flush that fails is reported with the folder, and one not supported goes on to a file, whose flush not supported either is no failure" {
    local call error want message got
    # The call that fails, its error, the status, and the reason given, if
    # any, as each C library words it.
    while read -r call error want message; do
        fresh_folder
        files sample.in sample.out
        # The folder is opened as "." and flushed by its descriptor, which
        # strace knows by the full name.
        trace -1 -e trace=renameat2,open,openat,fsync -P . -P "$PWD" -e "inject=$call:error=$error"
        [ "$status" -eq "$want" ] || { echo "$call $error: status $status"; return 1; }
        got=$(grep -v '^strace: Requested path' <<<"$stderr" || [ $? -eq 1 ])
        if [ -z "$message" ]; then
            [ -z "$got" ] || { echo "$call $error: $got"; return 1; }
        else
            [[ $got =~ ^"renumber: cannot write the renames in '$PWD' to disk: "($message)$ ]] ||
                { echo "$call $error: $got"; return 1; }
        fi
        assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
EOF
    done <<'EOF'
fsync EIO 1 Input/output error|I/O error
fsync ENOSPC 1 No space left on device
open,openat EACCES 0
fsync EINVAL 0
fsync EOPNOTSUPP 0
fsync ENOSYS 0
EOF
    # A folder that cannot be opened is flushed through a file just renamed
    # in it (the row of EACCES above), the last that opens; where none can
    # be opened, the renames were made, but nothing can say they are on
    # disk.
    fresh_folder
    files sample.in sample.out
    trace -1 -e trace=open,openat -P . -P "$PWD" -P .1.out -P .1.in -e inject=open,openat:error=EACCES
    [ "$status" -eq 1 ]
    [ "${stderr_lines[-1]}" = "renumber: the renames in '$PWD' were made, but cannot be confirmed on disk: the folder cannot be opened: Permission denied" ]
    # A folder whose fsync is not supported (the rows above) goes on to the
    # file renamed last, whose flush is made; where that is not supported
    # either, nothing here can do better; where no file opens, the renames
    # cannot be confirmed.
    local flushes
    while read -r error flushes want; do
        fresh_folder
        files sample.in sample.out
        trace -1 -e trace=open,openat,fsync -e "inject=fsync:error=$error$flushes"
        [ "$status" -eq "$want" ] || { echo "$error$flushes: status $status: $stderr"; return 1; }
        # musl opens with open, glibc with openat.
        sed -En '/^open(at)?\((AT_FDCWD, )?"\.",/,$p' "$BATS_TEST_TMPDIR/trace" |
            grep -oE '^(open(at)?\((AT_FDCWD, )?"[^"]*"|fsync)' |
            sed -E 's/^open(at)?\((AT_FDCWD, )?/open /' | tr '\n' ' ' >"$BATS_TEST_TMPDIR/order"
        [ "$(cat "$BATS_TEST_TMPDIR/order")" = 'open "." fsync open ".1.out" fsync ' ] ||
            { echo "$error$flushes: $(cat "$BATS_TEST_TMPDIR/order")"; return 1; }
        [ -z "$stderr" ] || { echo "$error$flushes: $stderr"; return 1; }
    done <<'EOF'
EINVAL :when=1 0
EOPNOTSUPP :when=1 0
ENOSYS :when=1 0
EINVAL :when=1+ 0
ENOSYS :when=1+ 0
EOF
    fresh_folder
    files sample.in sample.out
    trace -1 -e trace=open,openat,fsync -P . -P "$PWD" -P .1.out -P .1.in \
        -e inject=fsync:error=EINVAL -e inject=open,openat:error=EACCES:when=2+
    [ "$status" -eq 1 ]
    [ "${stderr_lines[-1]}" = "renumber: the renames in '$PWD' were made, but cannot be confirmed on disk: the folder cannot be flushed: Invalid argument" ] ||
        { echo "$stderr"; return 1; }
}

@test "a flush through a file opens a regular file alone, never a FIFO or a device: their type is asked before" {
    local kind
    for kind in fifo device; do
        fresh_folder
        files sample.in
        case $kind in
        fifo) mkfifo sample.out ;;
        device)
            [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to make a device node"
            # /dev/null's numbers.
            mknod sample.out c 1 3
            ;;
        esac
        # The folder cannot be opened: the newest file renamed, .1.out, is
        # passed over, and .1.in flushed.
        # musl opens with open, glibc with openat: the first of either.
        trace -1 -e trace=open,openat,fsync -P . -P "$PWD" -P .1.out -P .1.in \
            -e inject=open,openat:error=EACCES:when=1
        [ "$status" -eq 0 ] || { echo "$kind: status $status: $stderr"; return 1; }
        ! grep -qE '^open(at)?\((AT_FDCWD, )?"\.1\.out"' "$BATS_TEST_TMPDIR/trace" ||
            { echo "$kind: opened"; cat "$BATS_TEST_TMPDIR/trace"; return 1; }
        grep -qE '^open(at)?\((AT_FDCWD, )?"\.1\.in", O_RDONLY.* = [0-9]+$' "$BATS_TEST_TMPDIR/trace"
    done
}

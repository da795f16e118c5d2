# shellcheck shell=bash
# Needs trace.bash.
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

# tricky_run STRACE-OPTION...: the tricky folder renamed with 5, traced, on
# the path the options force: the messages and the folder it must leave.
tricky_run() {
    local after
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
    after=$(tricky_folder_after)
    assert_state <<<"$after"
}

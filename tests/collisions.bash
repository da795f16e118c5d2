# shellcheck shell=bash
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

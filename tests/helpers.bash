# shellcheck shell=bash
bats_require_minimum_version 1.5.0

# Shared by the black-box suites. RENUMBER names the program under test: the
# Linux binary, or any command that runs another build the same way (reads
# the last index on standard input, works in the current directory).

# The suites' own commands, tests/traced among them, by name, as the guest
# has them.
PATH=$BATS_TEST_DIRNAME:$PATH

load fixture

# A function whose output a case captures fails the case at its first
# failing command, as one called on its own line does under bats.
shopt -s inherit_errexit

setup() {
    : "${RENUMBER:?set RENUMBER to the program under test}"
    mkdir "$BATS_TEST_TMPDIR/data"
    cd "$BATS_TEST_TMPDIR/data" || return 1
}

# cannot_run REASON: skips the case, with its reason. CI sets up what every
# case needs, so there a case that cannot run fails instead.
cannot_run() {
    if [ "${CI:-}" = true ]; then
        echo "cannot run under CI: $1"
        return 1
    fi
    skip "$1"
}

# Creates each named file holding its own name, so that a file's content
# tells where it came from wherever it ends up.
files() {
    local name
    for name in "$@"; do
        printf '%s\n' "$name" >"$name"
    done
}

# pairs FIRST LAST: the test pairs with indices FIRST through LAST, made as
# files does.
pairs() {
    "$BATS_TEST_DIRNAME/make-pairs" "$1" "$2"
}

# The whole folder, one entry a line, sorted: a file with its content, a
# symbolic link with its target, a directory with a slash.
state() {
    local entry
    find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r entry; do
        entry=${entry#./}
        if [ -L "$entry" ]; then
            printf '%s -> %s\n' "$entry" "$(readlink "$entry")"
        elif [ -d "$entry" ]; then
            printf '%s/\n' "$entry"
        else
            printf '%s: %s\n' "$entry" "$(cat "$entry")"
        fi
    done
}

# Compares the folder with the entries given on standard input, in any order.
assert_state() {
    diff -u <(LC_ALL=C sort) <(state)
}

# renumber_with INPUT: runs the program with exactly INPUT on standard input.
renumber_with() {
    run --separate-stderr "$RENUMBER" < <(printf '%s' "$1")
}

# as_nobody: sets as_user to the command that runs the program as the user
# nobody, in nobody's own group (nogroup on Debian, nobody on Fedora), from
# a folder bin that nobody may read, which teardown removes; for root alone.
# The program is copied there, since nobody may not reach the build under
# root's home; an emulated build's command, which names the program it
# runs (RENUMBER_EMULATED), is copied with that program, and made to run
# the copy.
as_nobody() {
    bin=$(mktemp -d)
    chmod 755 "$bin"
    cp "$RENUMBER" "$bin/renumber"
    if [ -n "${RENUMBER_EMULATED:-}" ]; then
        cp "$RENUMBER_EMULATED" "$bin/emulated"
        sed -i "s|'$RENUMBER_EMULATED'|'$bin/emulated'|" "$bin/renumber"
        grep -qF "'$bin/emulated'" "$bin/renumber" ||
            { echo "as_nobody: $RENUMBER does not name '$RENUMBER_EMULATED'"; return 1; }
    fi
    # shellcheck disable=SC2034 # for the case that calls it
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$bin/renumber")
}

# shellcheck shell=bash
# The program seen through strace: the calls that rename, and the path each
# move took (atomic rename, hard link, or checked rename).

# trace INPUT [STRACE-OPTION...]: runs the program under strace; calls then
# lists the renaming system calls it made, one a line.
trace() {
    local input=$1
    shift
    run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" \
        -e trace=renameat2,rename,renameat,link,linkat,unlink,unlinkat "$@" \
        "$RENUMBER" < <(printf '%s' "$input")
}

# made PATTERN / not_made PATTERN: whether a call matching the extended
# regular expression PATTERN is among the calls.
made() {
    local listed
    listed=$(calls)
    grep -qE "$1" <<<"$listed" || { echo "no call matches $1"; return 1; }
}

not_made() {
    local listed
    listed=$(calls)
    ! grep -E "$1" <<<"$listed" || { echo "calls above match $1"; return 1; }
}

# calls [TRACE]: each call of the trace, the last run's by default, as its
# name and the names it was given. unlinkat and renameat are named unlink
# and rename: a C library without those calls (arm64's) makes them so.
calls() {
    local line name
    while IFS= read -r line; do
        name=${line%%(*}
        case $name in
        unlinkat | renameat) name=${name%at} ;;
        esac
        printf '%s' "$name"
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
    elif grep -qE '^rename(at)?\((AT_FDCWD, )?"sample.in", (AT_FDCWD, )?".1.in"\) += 0$' "$trace"; then
        echo "checked rename"
    else
        echo "none"
    fi
}

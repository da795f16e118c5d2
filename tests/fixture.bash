# shellcheck shell=bash
# The folder a case works in and the fixture in it, for the suites (through
# helpers.bash) and for tests/kill-soak alike: they are made in the folder
# fixture_home where the caller sets it, else in the case's own temporary
# folder.

# fresh_folder [NAME]: an empty folder NAME, data by default, to work in.
fresh_folder() {
    local name=${1:-data}
    cd "${fixture_home:-$BATS_TEST_TMPDIR}" && rm -rf "$name" && mkdir "$name" && cd "$name" ||
        return
}

# fixture LAST: the sample pair and test pairs 0 through LAST, each file
# holding its own name, their first names kept beside the folder for
# check-folder.
fixture() {
    "$(dirname "${BASH_SOURCE[0]}")/make-pairs" -1 "$1" || return
    # shellcheck disable=SC2012 # the fixture's names are plain
    ls -A >"${fixture_home:-$BATS_TEST_TMPDIR}/originals"
}

# fresh_fixture LAST: the fixture, in a fresh folder.
fresh_fixture() {
    fresh_folder data
    fixture "$1"
}

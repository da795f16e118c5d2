#!/usr/bin/env bats
# What only holds where the system has an atomic no-replace rename, and the
# tool uses it: a build without one takes the other paths, which the other
# suites force and check.

load helpers
load trace
load tricky
load kills

@test "a no-replace rename keeps every file, never replacing one" {
    tricky_run
    made '^renameat2 test02.in .4.in$'
    not_made '^(linkat|rename) '
}

@test "a run killed at any rename loses nothing, and the next run finishes the job" {
    killed_at "" renameat2
}

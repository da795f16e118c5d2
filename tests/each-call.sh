# shellcheck shell=dash
# Sourced by the kill and power-cut suites and by the test guest's init
# (busybox sh), so written for both shells. RENUMBER names the program, and
# tests/traced must be on the PATH.

# each_call MAKE LAST CALL STEP [STRACE-OPTION...]: on a fixture that
# "MAKE LAST" makes, a whole run under strace with the options given counts
# the calls named in CALL (a list, as strace's trace= takes it, where a
# name after "?" may be one this processor has not); then
# "STEP LAST CALL K STRACE-OPTION..." runs for each K from 1 to that count,
# in turn, for the step to stop the run at its Kth such call. calls is then
# the count. It fails as soon as a step fails. MAKE and STEP are called
# where errexit, if the caller has it, holds inside them, and their status is
# checked after for a shell without it.
each_call() {
    local make="$1" last="$2" call="$3" step="$4" counted k status
    shift 4
    "$make" "$last"
    status=$?
    [ "$status" -eq 0 ] || return "$status"
    counted=$(mktemp) || return
    echo "$last" | traced "$counted" "$@" "$RENUMBER" >/dev/null 2>&1 || true
    calls=$(grep -cE "^($(echo "$call" | tr -d '?' | tr , '|'))\(" "$counted" || [ $? -eq 1 ]) || return
    rm -f "$counted"
    k=1
    while [ "$k" -le "$calls" ]; do
        "$step" "$last" "$call" "$k" "$@"
        status=$?
        [ "$status" -eq 0 ] || return "$status"
        k=$((k + 1))
    done
}

#!/usr/bin/env bats
# What only the Windows build does, run under Wine: each rename is a line for
# the command interpreter, whose own words name no file, and which does not
# always start.

load helpers

teardown() {
    # The busy loops of the stress case outlive a failed check otherwise.
    if [ -s "$BATS_TEST_TMPDIR/busy" ]; then
        xargs kill <"$BATS_TEST_TMPDIR/busy" 2>/dev/null || true
    fi
}

@test "a failed rename shows the interpreter's words, then a line naming both files" {
    files sample.in sample.out
    pairs 0 4
    printf 'stale\n' >.5.in
    run "$RENUMBER" <<<3
    [ "$status" -eq 1 ]
    # The interpreter's words come first, unchanged; the tool's line last.
    local words=${lines[0]%$'\r'}
    [ -n "$words" ]
    [[ "$words" != renumber:* ]]
    [ "${lines[-1]%$'\r'}" = "renumber: cannot rename 'test03.in' to '.5.in': ren failed, status 1" ]
    assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
.3.in: test01.in
.3.out: test01.out
.4.in: test02.in
.4.out: test02.out
.5.in: stale
.5.out: test03.out
test03.in: test03.in
test04.in: test04.in
test04.out: test04.out
EOF
}

@test "an interpreter that never starts is tried again, then reported for each line, and nothing is renamed" {
    files sample.in sample.out
    pairs 0 18
    state >"$BATS_TEST_TMPDIR/before"
    # Set inside Wine: a COMSPEC from outside gives way to the prefix's own.
    local began ended
    began=$(date +%s%N)
    run "$RENUMBER_WINE_COMMAND" cmd /c \
        "set COMSPEC=C:\\nowhere\\cmd.exe&& Z:${RENUMBER_EXE//\//\\}" <<<18
    ended=$(date +%s%N)
    [ "$status" -eq 1 ]
    local i stem ext expected=()
    for ((i = 1; i <= 20; i++)); do
        if [ "$i" -eq 1 ]; then stem=sample; else printf -v stem 'test%02d' $((i - 2)); fi
        for ext in in out; do
            expected+=("renumber: cannot rename '$stem.$ext' to '.$i.$ext': the command interpreter did not start, 6 tries: No such file or directory")
        done
    done
    diff <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "${lines[@]%$'\r'}")
    # The waits between the tries (10 + 20 + 40 + 80 + 160 ms a line) are
    # never shorter than asked: 40 lines take 12.4 s at least. Without them
    # the run takes about as long as Wine's start, a second or two.
    echo "took $(((ended - began) / 1000000)) ms"
    [ $((ended - began)) -ge 12400000000 ]
    diff "$BATS_TEST_TMPDIR/before" <(state)
}

# Wine's interpreter, started hundreds of times in a row on a busy machine
# with standard error on a pipe, now and then dies before it runs its line.
@test "every line reaches the interpreter, with standard error piped and the machine loaded" {
    local pairs=${RENUMBER_WINE_STRESS_PAIRS:-300} runs=4 i run stem runners=()
    for ((i = 0; i < $(nproc); i++)); do
        (while :; do :; done) >/dev/null 2>&1 3>&- &
        echo $! >>"$BATS_TEST_TMPDIR/busy"
    done
    for ((run = 1; run <= runs; run++)); do
        mkdir "../run$run"
        (cd "../run$run" && "$BATS_TEST_DIRNAME/make-pairs" -1 $((pairs - 2)))
    done
    for ((run = 1; run <= runs; run++)); do
        (
            cd "../run$run" &&
                "$RENUMBER" <<<$((pairs - 2)) 2>&1 | cat >"../log$run"
            echo "${PIPESTATUS[0]}" >"../status$run"
        ) 3>&- &
        runners+=($!)
    done
    wait "${runners[@]}"
    xargs kill <"$BATS_TEST_TMPDIR/busy"
    rm "$BATS_TEST_TMPDIR/busy"

    local want=$BATS_TEST_TMPDIR/want
    for ((i = 1; i <= pairs; i++)); do
        if [ "$i" -eq 1 ]; then stem=sample; else printf -v stem 'test%02d' $((i - 2)); fi
        printf '.%d.in: %s.in\n.%d.out: %s.out\n' "$i" "$stem" "$i" "$stem"
    done >"$want"
    for ((run = 1; run <= runs; run++)); do
        echo "run $run: status $(cat "../status$run")"
        cat "../log$run"
        [ ! -s "../log$run" ]
        [ "$(cat "../status$run")" -eq 0 ]
        (cd "../run$run" && assert_state <"$want")
    done
}

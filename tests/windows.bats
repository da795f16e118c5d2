#!/usr/bin/env bats
# What only the Windows build does, run under Wine: each rename is a line for
# the command interpreter, whose own words name no file, and which does not
# always start.

load helpers
load kills

teardown() {
    # The busy loops of the stress case outlive a failed check otherwise.
    if [ -s "$BATS_TEST_TMPDIR/busy" ]; then
        xargs kill <"$BATS_TEST_TMPDIR/busy" 2>/dev/null || true
    fi
    cd / || true
}

@test "a failed rename shows the interpreter's words, then a line naming both files and the reason" {
    local case line
    # A taken new name, and a missing old one, of which Wine's ren says
    # nothing and answers 0; the tool's line after the interpreter's words.
    while read -r case line; do
        fresh_folder
        files sample.in sample.out
        pairs 0 4
        if [ "$case" = taken ]; then printf 'stale\n' >.5.in; else rm test03.in; fi
        run "$RENUMBER" <<<3
        [ "$status" -eq 1 ] || { echo "$case: status $status"; return 1; }
        [ "${lines[-1]%$'\r'}" = "renumber: cannot rename 'test03.in' to '.5.in': $line" ] ||
            { echo "$case: $output"; return 1; }
        [ "$(printf '%s\n' "${lines[@]}" | grep -c '^renumber:')" -eq 1 ]
        # The rest renamed as ever, and the pair after the last left alone.
        [ "$(cat .5.out)" = test03.out ]
        [ "$(cat .4.out)" = test02.out ]
        [ "$(cat test04.in)" = test04.in ]
        if [ "$case" = taken ]; then
            # The interpreter's words come first, unchanged.
            [ -n "${lines[0]%$'\r'}" ]
            [[ ${lines[0]} != renumber:* ]]
            [ "$(cat .5.in)" = stale ]
            [ "$(cat test03.in)" = test03.in ]
        else
            [ ! -e .5.in ]
        fi
    done <<'EOF'
taken File exists
missing No such file or directory
EOF
}

# windows_path PATH: the Unix path PATH as Windows programs under Wine name
# it.
@test "each message goes out whole, in one write, to a file and to a pipe" {
    command -v strace >/dev/null || cannot_run "needs strace"
    local to trace=$BATS_TEST_TMPDIR/trace said=$BATS_TEST_TMPDIR/said line lines
    for to in file pipe; do
        fresh_folder
        files sample.in sample.out
        # The pair 0 is missing: two messages.
        if [ "$to" = file ]; then
            strace -f -qq -s 400 -e trace=write -o "$trace" "$RENUMBER" <<<0 2>"$said" || true
        else
            { strace -f -qq -s 400 -e trace=write -o "$trace" "$RENUMBER" <<<0 2>&1 >/dev/null ||
                true; } | cat >"$said"
        fi
        lines=$(grep -c "^renumber: " "$said" || [ $? -eq 1 ])
        [ "$lines" -eq 2 ] || { echo "$to: $(cat "$said")"; return 1; }
        # Wine writes the standard error handle through a descriptor of its
        # own: each message is one write of the whole line.
        [ "$(grep -cE '^[0-9]+ +write\([0-9]+, "renumber: ' "$trace")" -eq "$lines" ] ||
            { echo "$to: $(grep -E 'write\([0-9]+, "[^"]{0,3}"' "$trace" | head -n 20)"; return 1; }
        while IFS= read -r line; do
            grep -qF "\"${line%$'\r'}\\r\\n\"," "$trace" || { echo "$to: not one write: $line"; return 1; }
        done <"$said"
    done
}

windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# under_comspec COMSPEC: the tool run with ComSpec set to COMSPEC inside
# Wine, where one from outside gives way to the prefix's own; from the
# system's cmd.exe by its whole path, as a bare "cmd" would be looked for in
# the data folder first. The suite's other variables come through as they
# are.
under_comspec() {
    "$RENUMBER_WINE_COMMAND" 'C:\windows\system32\cmd.exe' /c "set COMSPEC=$1&& $(windows_path "$RENUMBER_EXE")"
}

@test "an old name that was not there is reported missing and fails the run, whatever the interpreter answered" {
    : "${RENUMBER_INTERPRETER:?set RENUMBER_INTERPRETER to the recording interpreter}"
    # A rerun of a finished run, where Wine's ren answers 0 as the old name
    # is missing and the new one is there.
    files sample.in sample.out
    pairs 0 0
    run "$RENUMBER" <<<0
    [ "$status" -eq 0 ]
    run "$RENUMBER" <<<0
    [ "$status" -eq 1 ]
    diff -u - <(printf '%s\n' "${lines[@]%$'\r'}") <<MESSAGES
renumber: cannot rename 'sample.in' to '.1.in': No such file or directory
renumber: cannot rename 'sample.out' to '.1.out': No such file or directory
renumber: cannot rename 'test00.in' to '.2.in': No such file or directory
renumber: cannot rename 'test00.out' to '.2.out': No such file or directory
renumber: '$(windows_path "$PWD")' is renumbered already: none of the files to rename is there, and every new name is
MESSAGES
    # A stale new name where the old one is missing keeps its data.
    fresh_folder
    files sample.in sample.out test00.out
    echo stale >.2.in
    run "$RENUMBER" <<<0
    [ "$status" -eq 1 ]
    [ "${lines[-1]%$'\r'}" = "renumber: cannot rename 'test00.in' to '.2.in': No such file or directory" ]
    assert_state <<'STATE'
.1.in: sample.in
.1.out: sample.out
.2.in: stale
.2.out: test00.out
STATE
    # An interpreter that does the line, then answers 1: each line failed,
    # though its names look done, and the interpreter is named once.
    fresh_folder
    files sample.in sample.out
    RENUMBER_RECORD=$(windows_path "$BATS_TEST_TMPDIR/record") RENUMBER_RECORD_STATUS=1 \
        run under_comspec "$(windows_path "$RENUMBER_INTERPRETER")" <<<-1
    [ "$status" -eq 1 ] || { echo "status $status: $output"; return 1; }
    diff -u - <(printf '%s\n' "${lines[@]%$'\r'}") <<MESSAGES
renumber: cannot rename 'sample.in' to '.1.in': ren failed, status 1
renumber: cannot rename 'sample.out' to '.1.out': ren failed, status 1
renumber: the command interpreter '$(windows_path "$RENUMBER_INTERPRETER")' failed every line it ran, for no reason the names show: is it a command interpreter?
MESSAGES
    # Where one line's failure has a reason the names show, the interpreter
    # is not blamed for the others'.
    fresh_folder
    files sample.out
    RENUMBER_RECORD=$(windows_path "$BATS_TEST_TMPDIR/record") RENUMBER_RECORD_STATUS=1 \
        run under_comspec "$(windows_path "$RENUMBER_INTERPRETER")" <<<-1
    [ "$status" -eq 1 ] || { echo "status $status: $output"; return 1; }
    diff -u - <(printf '%s\n' "${lines[@]%$'\r'}") <<MESSAGES
renumber: cannot rename 'sample.in' to '.1.in': No such file or directory
renumber: cannot rename 'sample.out' to '.1.out': ren failed, status 1
MESSAGES
}

@test "in a folder that tells case apart, a twin of another spelling is neither the old name nor in the way" {
    # Wine's folders keep both spellings, as a case-sensitive folder of
    # Windows 10 does; a lookup of the renamed name then finds the twin.
    files sample.in sample.out SAMPLE.IN Sample.Out
    run "$RENUMBER" <<<-1
    [ "$status" -eq 0 ] || { echo "status $status: $output"; return 1; }
    [ -z "$output" ]
    assert_state <<'STATE'
.1.in: sample.in
.1.out: sample.out
SAMPLE.IN: SAMPLE.IN
Sample.Out: Sample.Out
STATE
    # Alone, another spelling is what the name finds, as in a folder that
    # ignores case, and the interpreter renames it.
    fresh_folder
    files Sample.In SAMPLE.OUT
    run "$RENUMBER" <<<-1
    [ "$status" -eq 0 ] || { echo "status $status: $output"; return 1; }
    assert_state <<'STATE'
.1.in: Sample.In
.1.out: SAMPLE.OUT
STATE
}

@test "the interpreter is the one a whole ComSpec path names, else the system's cmd.exe, never one in the data folder" {
    : "${RENUMBER_INTERPRETER:?set RENUMBER_INTERPRETER to the recording interpreter}"
    local comspec what
    export RENUMBER_RECORD
    RENUMBER_RECORD=$(windows_path "$BATS_TEST_TMPDIR/record")
    # A bare name, of which the data folder holds a program; a path to no
    # file; a path to a folder; the system's cmd.exe by a whole path in
    # forward slashes, which is made whole as Windows reads it. The system's
    # cmd.exe renames every file.
    while read -r comspec what; do
        fresh_folder
        files sample.in sample.out
        pairs 0 1
        cp "$RENUMBER_INTERPRETER" cmd.exe
        run under_comspec "$comspec" <<<1
        [ "$status" -eq 0 ] || { echo "$what: status $status: $output"; return 1; }
        [ ! -e "$BATS_TEST_TMPDIR/record" ] || { echo "$what: the planted program ran"; return 1; }
        rm cmd.exe
        assert_state <<'STATE'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
.3.in: test01.in
.3.out: test01.out
STATE
    done <<'CASES'
cmd.exe a bare name
C:\nowhere\cmd.exe no file
C:\windows\system32 a folder
C:/windows/system32/../system32/cmd.exe a path in forward slashes
CASES
}

@test "an interpreter that cannot run is named for each line, tried once, and nothing is renamed" {
    local program=$BATS_TEST_TMPDIR/interpreter.exe
    files sample.in sample.out
    pairs 0 3
    echo 'no program' >"$program"
    state >"$BATS_TEST_TMPDIR/before"
    run under_comspec "$(windows_path "$program")" <<<3
    [ "$status" -eq 1 ]
    local i stem ext expected=()
    for ((i = 1; i <= 5; i++)); do
        if [ "$i" -eq 1 ]; then stem=sample; else printf -v stem 'test%02d' $((i - 2)); fi
        for ext in in out; do
            expected+=("renumber: cannot rename '$stem.$ext' to '.$i.$ext': the command interpreter '$(windows_path "$program")' did not start:")
        done
    done
    # The reason is the system's words, which differ from Wine to Windows,
    # with the file they are about put in where they have a place for it
    # (both have one for this error). A file that is no program is not
    # tried again: no count of tries.
    [[ $output != *%1* ]] || { echo "$output"; return 1; }
    diff <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "${lines[@]%$'\r'}" | sed 's/ did not start: ..*$/ did not start:/')
    [ "$(printf '%s\n' "${lines[@]}" | grep -cF "did not start: " | tr -d ' ')" -eq 10 ]
    [ "$(printf '%s\n' "${lines[@]}" | sed 's/^.* did not start: //' | grep -cF "'$(windows_path "$program")'")" -eq 10 ]
    diff "$BATS_TEST_TMPDIR/before" <(state)
}

@test "an interpreter whose path holds \"%1\" is named in the system's words once, and the run ends" {
    local program=$BATS_TEST_TMPDIR/x%1y/cmd.exe shown lines
    mkdir "$BATS_TEST_TMPDIR/x%1y"
    echo 'no program' >"$program"
    files sample.in sample.out
    shown=$(windows_path "$program")
    # The words put the path where their own %1 is, and look no further.
    run --separate-stderr timeout 120 "$RENUMBER_WINE_COMMAND" 'C:\windows\system32\cmd.exe' /c \
        "set COMSPEC=$shown&& $(windows_path "$RENUMBER_EXE")" <<<-1
    [ "$status" -eq 1 ] || { echo "status $status: $stderr"; return 1; }
    lines=$(sed -n 's/^renumber: cannot rename .* did not start: //p' <<<"$stderr" | grep -cF "'$shown'")
    [ "$lines" -eq 2 ] || { echo "$stderr"; return 1; }
}

@test "the system's own interpreter is never blamed, though every line fails for a reason the names do not show, however ComSpec spells it" {
    : "${RENUMBER_INTERPRETER:?set RENUMBER_INTERPRETER to the recording interpreter}"
    local name tries holders comspec
    # The prefix's own ComSpec; the same file by the paths that skip the
    # system's parsing (\\?\) and that name a device's namespace (\\.\).
    for comspec in "" '\\?\C:\windows\system32\cmd.exe' '\\.\C:\windows\system32\cmd.exe'; do
        fresh_folder
        files sample.in sample.out
        # Both held by another program that shares them with readers alone.
        holders=()
        for name in sample.in sample.out; do
            "$RENUMBER_WINE_COMMAND" "$RENUMBER_INTERPRETER" --hold "$name" >/dev/null 2>&1 3>&- &
            holders+=($!)
        done
        for ((tries = 0; tries < 200; tries++)); do
            [ ! -e sample.in.held ] || [ ! -e sample.out.held ] || break
            sleep 0.1
        done
        [ -e sample.in.held ]
        [ -e sample.out.held ]
        if [ -z "$comspec" ]; then
            run --separate-stderr "$RENUMBER" <<<-1
        else
            run --separate-stderr under_comspec "$comspec" <<<-1
        fi
        kill "${holders[@]}"
        [ "$status" -eq 1 ] || { echo "'$comspec': status $status: $stderr"; return 1; }
        [ "$(grep -c "^renumber: cannot rename '.*': ren failed, status " <<<"$stderr")" -eq 2 ] ||
            { echo "'$comspec': $stderr"; return 1; }
        [[ $stderr != *"is it a command interpreter"* ]] || { echo "'$comspec': $stderr"; return 1; }
    done
}

@test "a ComSpec of any length or with blanks is the interpreter, never passed over, and the reason that names it twice is said whole" {
    : "${RENUMBER_INTERPRETER:?set RENUMBER_INTERPRETER to the recording interpreter}"
    local deep=$BATS_TEST_TMPDIR/long part record=$BATS_TEST_TMPDIR/record shown
    # A path with a blank in it: quoted on its command line, so that the
    # interpreter finds its own name whole, and runs each line.
    mkdir "$BATS_TEST_TMPDIR/a folder"
    cp "$RENUMBER_INTERPRETER" "$BATS_TEST_TMPDIR/a folder/interpreter.exe"
    files sample.in sample.out
    RENUMBER_RECORD=$(windows_path "$record") run --separate-stderr \
        under_comspec "$(windows_path "$BATS_TEST_TMPDIR/a folder/interpreter.exe")" <<<-1
    [ "$status" -eq 0 ] || { echo "a blank: status $status: $stderr"; return 1; }
    [ "$(tr -d '\r' <"$record")" = "/d /c ren sample.in .1.in"$'\n'"/d /c ren sample.out .1.out" ] ||
        { echo "a blank: $(cat "$record")"; return 1; }
    rm "$record"
    fresh_folder
    # Past MAX_PATH (260): Wine starts no program there, and says the file
    # is not found. Each line says so, naming it whole; the system's
    # cmd.exe never runs in its place.
    for part in 1 2 3; do deep+=/$(printf "$part%.0s" {1..99}); done
    mkdir -p "$deep"
    cp "$RENUMBER_INTERPRETER" "$deep/interpreter.exe"
    shown=$(windows_path "$deep/interpreter.exe")
    [ "${#shown}" -gt 300 ]
    files sample.in sample.out
    RENUMBER_RECORD=$(windows_path "$record") run --separate-stderr under_comspec "$shown" <<<-1
    [ "$status" -eq 1 ] || { echo "status $status: $stderr"; return 1; }
    [ "$(grep -cF "the command interpreter '$shown' did not start: " <<<"$stderr")" -eq 2 ] ||
        { echo "$stderr"; return 1; }
    [ ! -e "$record" ]
    [ "$(cat sample.in)" = sample.in ]
    # 200 characters of a script far from ASCII, 600 bytes in UTF-8, in a
    # file that is no program: each line's reason names it twice, in quotes
    # and in the system's words, whole.
    deep=$BATS_TEST_TMPDIR
    for part in 1 2 3 4; do deep+=/$(printf '测%.0s' {1..50}); done
    mkdir -p "$deep"
    echo 'no program' >"$deep/试.exe"
    fresh_folder
    files sample.in sample.out
    shown=$(windows_path "$deep/试.exe")
    run --separate-stderr under_comspec "$shown" <<<-1
    [ "$status" -eq 1 ] || { echo "status $status: $stderr"; return 1; }
    [ "$(grep -o '测' <<<"${stderr_lines[0]}" | wc -l)" -eq 400 ] || { echo "$stderr"; return 1; }
    [[ ${stderr_lines[0]} == "renumber: cannot rename 'sample.in' to '.1.in': the command interpreter '$shown' did not start: "* ]] ||
        { echo "$stderr"; return 1; }
}

@test "an interpreter that is gone after the first line, or is no longer a program, is not tried again for the next" {
    : "${RENUMBER_INTERPRETER:?set RENUMBER_INTERPRETER to the recording interpreter}"
    local folder=$BATS_TEST_TMPDIR/interpreter program record=$BATS_TEST_TMPDIR/record
    local runner tries status pattern how
    # What becomes of the interpreter while the first line's holds, and the
    # system's answer to the second line under Wine: no file (not found), no
    # folder (no path), a file that is no program (bad format). Trying again
    # can mend none of them.
    for how in file folder 'no program'; do
        fresh_folder
        rm -rf "$folder" "$record" && mkdir "$folder"
        program=$folder/gone.exe
        cp "$RENUMBER_INTERPRETER" "$program"
        files sample.in sample.out
        status=0
        RENUMBER_RECORD=$(windows_path "$record") RENUMBER_RECORD_HOLD=2000 \
            under_comspec "$(windows_path "$program")" <<<-1 >"$BATS_TEST_TMPDIR/said" 2>&1 3>&- &
        runner=$!
        for ((tries = 0; tries < 200; tries++)); do
            [ ! -s "$record" ] || break
            sleep 0.1
        done
        case $how in
        file) rm "$program" ;;
        folder) rm -r "$folder" ;;
        # A file of its own: the running interpreter's stays whole.
        'no program') echo 'no program' >"$program.new" && mv "$program.new" "$program" ;;
        esac
        wait "$runner" || status=$?
        [ "$status" -eq 1 ] || { echo "$how: status $status: $(cat "$BATS_TEST_TMPDIR/said")"; return 1; }
        # As a pattern: its backslashes and dots stand for themselves.
        pattern=$(windows_path "$program" | sed 's/[\\.]/\\&/g')
        grep -q "^renumber: cannot rename 'sample.out' to '.1.out': the command interpreter '$pattern' did not start: [^,]*$" \
            "$BATS_TEST_TMPDIR/said" || { echo "$how:" && cat "$BATS_TEST_TMPDIR/said"; return 1; }
        [ "$(cat .1.in)" = sample.in ] || { echo "$how: .1.in: $(cat "$BATS_TEST_TMPDIR/said")"; return 1; }
    done
}

# Wine's interpreter, started hundreds of times in a row on a busy machine
# with standard error on a pipe, now and then dies before it runs its line.
@test "every line reaches the interpreter, with standard error piped and the machine loaded" {
    local pairs=${RENUMBER_WINE_STRESS_PAIRS:-150} runs=4 i run stem runners=()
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

@test "each line reaches the interpreter as written, after /d, which keeps its AutoRun commands from running" {
    : "${RENUMBER_INTERPRETER:?set RENUMBER_INTERPRETER to the recording interpreter}"
    files sample.in sample.out
    pairs 0 0
    RENUMBER_RECORD=$(windows_path "$BATS_TEST_TMPDIR/record") \
        run under_comspec "$(windows_path "$RENUMBER_INTERPRETER")" <<<0
    [ "$status" -eq 0 ]
    diff -u - <(tr -d '\r' <"$BATS_TEST_TMPDIR/record") <<'LINES'
/d /c ren sample.in .1.in
/d /c ren sample.out .1.out
/d /c ren test00.in .2.in
/d /c ren test00.out .2.out
LINES
    assert_state <<'STATE'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
STATE
}

# on_console COMMAND: the Wine command line COMMAND run under script(1),
# whose terminal Wine makes a console of; its keys come from the FIFO keys,
# what it shows goes to the file shown. runner is then its process.
on_console() {
    rm -f "$BATS_TEST_TMPDIR/keys" "$BATS_TEST_TMPDIR/shown"
    mkfifo "$BATS_TEST_TMPDIR/keys"
    script -qfec "$1" "$BATS_TEST_TMPDIR/shown" <"$BATS_TEST_TMPDIR/keys" >/dev/null 2>&1 3>&- &
    runner=$!
    exec {keys}>"$BATS_TEST_TMPDIR/keys"
}

# shown_text: what the console showed, without its escapes, and without the
# blanks that Wine's console draws as moves of the cursor.
shown_text() {
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$BATS_TEST_TMPDIR/shown" | tr -d ' \r\n'
}

# type_number TEXT: the number 0 typed on the console, once the program is
# there to read it: keys typed while Wine still makes its console are lost.
# Typed again if nothing came of it for a long while, on a busy machine;
# true once the console shows TEXT.
type_number() {
    local tries shown tool
    for ((tries = 0; tries < 300; tries++)); do
        tool=$(own_processes '^Z:.*renumber\.exe$')
        [ -z "$tool" ] || break
        sleep 0.1
    done
    sleep 2
    for ((tries = 0; tries < 900; tries++)); do
        if ((tries % 300 == 0)); then printf '0\r' >&"$keys"; fi
        shown=$(shown_text)
        [[ $shown != *"$1"* ]] || return 0
        sleep 0.1
    done
    echo "the console never showed $1: $(shown_text)"
    return 1
}

@test "on a console, names read as written, however the console was reached; a failed run waits for no Enter where the console shows no window" {
    command -v script >/dev/null || cannot_run "needs script (util-linux)"
    local keys runner status how shown folder exe
    # A folder named in three scripts, none of them ASCII, which the
    # console's code page could not show.
    local name="Zoë Тест 测试"
    # Started alone, as Explorer starts a program, the console is its own;
    # from cmd, it is shared. Under script(1), Wine's console has a window
    # that does not show, as the pseudo console of a program that drives
    # the tool (ConPTY) has: nobody would press Enter. Either way the run
    # ends at once, with its status. Its messages sent to the console by
    # name, under a code page of one script alone, reach it on a handle
    # that may write but not read. (Wine's cmd cannot open CON itself for
    # a redirection; CONOUT$ is the same console's output.)
    exe=$(windows_path "$RENUMBER_EXE")
    for how in alone shared 'chcp 437 & %s 2>CONOUT$'; do
        fresh_folder "$name"
        case $how in
        alone) on_console "$(printf '%q ' "$RENUMBER_WINE_COMMAND" "$exe")" ;;
        shared) on_console "$(printf '%q ' "$RENUMBER_WINE_COMMAND" 'C:\windows\system32\cmd.exe' /c "$exe")" ;;
        *)
            # shellcheck disable=SC2059 # the row is the format
            on_console "$(printf '%q ' "$RENUMBER_WINE_COMMAND" 'C:\windows\system32\cmd.exe' /c "$(printf "$how" "$exe")")"
            ;;
        esac
        type_number "isitthefolderofthetestdata?"
        timeout 120 tail --pid="$runner" -f /dev/null || { echo "$how: still waiting: $(shown_text)"; return 1; }
        exec {keys}>&-
        status=0
        wait "$runner" || status=$?
        [ "$status" -eq 1 ] || { echo "$how: status $status"; return 1; }
        shown=$(shown_text)
        [[ $shown != *pressEnter* ]] || { echo "$how: $shown"; return 1; }
        # Wine's console draws a blank as a move of the cursor.
        folder=$(windows_path "$PWD" | tr -d ' ')
        [[ $shown == *"'$folder'"* ]] ||
            { echo "$how: the folder's name is not as written: $shown"; return 1; }
    done
}

@test "a flush that fails is reported with the folder, named in its own script, and one that cannot be made is no failure" {
    local error want message got folder
    # A folder named in three scripts, none of them ASCII: the message shows
    # it as written, in UTF-8 where there is no console.
    local name="Zoë Тест 测试"
    fresh_folder "$name"
    folder=$(windows_path "$PWD")
    # What the folder's fsync answers under Wine, the status, and the
    # reason given, if any: Wine's words for the Windows error it makes of
    # the answer. An unsupported flush is none, and the folder's goes on to
    # a file just renamed, whose flush is unsupported too here: Wine makes
    # EOPNOTSUPP "not supported", ESPIPE "invalid function". A refused one
    # goes on to such a file too, whose flush is refused too here; Wine
    # makes a read-only filesystem's answer such a refusal.
    while read -r error want message; do
        fresh_folder "$name"
        files sample.in sample.out
        # Wine flushes the folder in the program's own process; the
        # interpreters it starts are not traced.
        run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -e trace=fsync \
            -e "inject=fsync:error=$error" "$RENUMBER" <<<-1
        [ "$status" -eq "$want" ] || { echo "$error: status $status: $stderr"; return 1; }
        got=$(tr -d '\r' <<<"$stderr")
        if [ -z "$message" ]; then
            [ -z "$got" ] || { echo "$error: $got"; return 1; }
            [ "$(grep -c '^fsync(' "$BATS_TEST_TMPDIR/trace")" -eq 2 ] ||
                { echo "$error: not the folder's flush, then a file's"; return 1; }
        elif [ "$message" = "Access denied" ]; then
            [ "$got" = "renumber: the renames in '$folder' were made, but cannot be confirmed on disk: the folder cannot be flushed: $message" ] ||
                { echo "$error: $got"; return 1; }
        else
            [ "$got" = "renumber: cannot write the renames in '$folder' to disk: $message" ] ||
                { echo "$error: $got"; return 1; }
        fi
        grep -q '^fsync(.* (INJECTED)$' "$BATS_TEST_TMPDIR/trace"
        assert_state <<'STATE'
.1.in: sample.in
.1.out: sample.out
STATE
    done <<'ANSWERS'
EIO 1 Not ready
ENOSPC 1 Disk full
EROFS 1 Access denied
EOPNOTSUPP 0
ESPIPE 0
EACCES 1 Access denied
ANSWERS
    # The folder's flush refused, the last file renamed is flushed instead:
    # its flush is the second.
    fresh_folder "$name"
    files sample.in sample.out
    run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -e trace=fsync \
        -e "inject=fsync:error=EACCES:when=1" "$RENUMBER" <<<-1
    [ "$status" -eq 0 ] || { echo "status $status: $stderr"; return 1; }
    [ -z "$stderr" ]
    [ "$(grep -c '^fsync(' "$BATS_TEST_TMPDIR/trace")" -eq 2 ]
    grep -q '^fsync(.* = 0$' "$BATS_TEST_TMPDIR/trace"
    # The last file renamed is held by another program that shares it with
    # readers alone: the one before it is flushed.
    : "${RENUMBER_INTERPRETER:?set RENUMBER_INTERPRETER to the recording interpreter}"
    fresh_folder "$name"
    files sample.in sample.out
    # The tool is cmd.exe's child, which ComSpec names the interpreter to.
    RENUMBER_RECORD=$(windows_path "$BATS_TEST_TMPDIR/record") RENUMBER_RECORD_HOLD_FILE=.1.out \
        run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -f -e trace=fsync \
        -e "inject=fsync:error=EACCES:when=1" \
        "$RENUMBER_WINE_COMMAND" 'C:\windows\system32\cmd.exe' /c \
        "set COMSPEC=$(windows_path "$RENUMBER_INTERPRETER")&& $(windows_path "$RENUMBER_EXE")" <<<-1
    [ "$status" -eq 0 ] || { echo "held: status $status: $stderr"; return 1; }
    [ -e .1.out.held ]
    [ "$(grep -c ' fsync(' "$BATS_TEST_TMPDIR/trace")" -eq 2 ] || { cat "$BATS_TEST_TMPDIR/trace"; return 1; }
    # The folder itself held so: a file just renamed is flushed in its
    # place. The holder takes its file as the rest of its line, unquoted.
    fresh_folder held
    files sample.in sample.out
    "$RENUMBER_WINE_COMMAND" "$RENUMBER_INTERPRETER" --hold "$(windows_path "$PWD")" >/dev/null 2>&1 3>&- &
    local holder=$! tries
    for ((tries = 0; tries < 200; tries++)); do
        [ ! -e "$PWD.held" ] || break
        sleep 0.1
    done
    [ -e "$PWD.held" ]
    run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -e trace=fsync "$RENUMBER" <<<-1
    kill "$holder"
    rm "$PWD.held"
    [ "$status" -eq 0 ] || { echo "folder held: status $status: $stderr"; return 1; }
    [ -z "$stderr" ]
    grep -q '^fsync(.* = 0$' "$BATS_TEST_TMPDIR/trace"
    # Nothing renamed: nothing said to be made.
    fresh_folder "$name"
    run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -e trace=fsync \
        -e "inject=fsync:error=EACCES" "$RENUMBER" <<<-1
    [ "$status" -eq 1 ]
    [[ $stderr != *"were made"* ]] || { echo "nothing renamed: $stderr"; return 1; }
}

# own_processes PATTERN: the processes whose command line matches PATTERN
# (pgrep -f) and that are this suite's, a line each, the process id then
# its command line. Each is known by the Wine prefix that wine-suite made
# for this suite alone, which every process Wine starts carries in its
# environment: another suite's tool and interpreters, beside this one on
# the machine, are never taken for its own.
own_processes() {
    local pid listed
    listed=$(pgrep -f "$1" || [ $? -eq 1 ])
    for pid in $listed; do
        # A process may end while it is looked at.
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        fi
    done
}

# no_interpreter_left: true once no interpreter of a line of this suite's
# runs; false, with what is left, if one still does after a few seconds.
# The system ends a killed tool's interpreters, but not at the same instant.
no_interpreter_left() {
    local tries left
    for ((tries = 0; tries < 50; tries++)); do
        left=$(own_processes '/d /c ren ')
        [ -n "$left" ] || return 0
        sleep 0.1
    done
    echo "an interpreter outlived the tool:"
    echo "$left"
    return 1
}

@test "a killed run leaves no interpreter running, nor a line to finish" {
    : "${RENUMBER_INTERPRETER:?set RENUMBER_INTERPRETER to the recording interpreter}"
    local record=$BATS_TEST_TMPDIR/record runner tool tries hold=10 began
    files sample.in sample.out
    # The first line's interpreter waits 10 s before it renames: time enough
    # for Wine, on a busy machine, to end it with the tool.
    RENUMBER_RECORD=$(windows_path "$record") RENUMBER_RECORD_HOLD=$((hold * 1000)) \
        under_comspec "$(windows_path "$RENUMBER_INTERPRETER")" <<<-1 >/dev/null 2>&1 3>&- &
    runner=$!
    for ((tries = 0; tries < 200; tries++)); do
        [ ! -s "$record" ] || break
        sleep 0.1
    done
    [ -s "$record" ]
    began=$SECONDS
    tool=$(own_processes '^Z:.*renumber\.exe$')
    [ "$(wc -l <<<"$tool")" -eq 1 ]
    kill -KILL "${tool%% *}"
    wait "$runner" || [ $? -eq 137 ]
    no_interpreter_left
    # The folder is read once the line's hold is over: an interpreter that
    # outlived the tool unseen would have renamed by then.
    began=$((began + hold + 2 - SECONDS))
    [ "$began" -le 0 ] || sleep "$began"
    assert_state <<'STATE'
sample.in: sample.in
sample.out: sample.out
STATE
}

@test "a run killed as it starts an interpreter, or at a random moment, loses nothing, and a rerun finishes" {
    # Wine starts each interpreter, and each of its own threads, from the
    # program's process with clone: a run killed at each in turn is killed
    # at the start of every line.
    each_call fresh_fixture 0 clone killed_and_rerun
    [ "$calls" -ge 4 ] || { echo "only $calls clone calls to kill a run at"; return 1; }
    local last=20 began span=0 round delay runner landed=0
    # The quicker of two whole runs, so that a run on a machine less busy
    # than at first is still cut short.
    for round in 1 2; do
        fresh_fixture "$last"
        began=$(date +%s%N)
        "$RENUMBER" <<<"$last"
        delay=$(($(date +%s%N) - began))
        if [ "$round" -eq 1 ] || [ "$delay" -lt "$span" ]; then span=$delay; fi
    done
    # Until three kills landed during a run, within twelve rounds. A run that
    # ended before its moment came is checked the same, and shows the
    # machine is quicker now: the span shrinks to that moment.
    for ((round = 1; landed < 3 && round <= 12; round++)); do
        fresh_fixture "$last"
        "$RENUMBER" <<<"$last" >/dev/null 2>&1 3>&- &
        runner=$!
        sleep_random "$span"
        if kill -KILL "$runner" 2>/dev/null; then
            landed=$((landed + 1))
        elif [ "$delay" -gt 4 ]; then
            span=$((delay * 4 / 3))
        fi
        wait "$runner" || [ $? -eq 137 ]
        no_interpreter_left
        check "after the kill at $delay ns of a run of $span ns" "$last"
        "$RENUMBER" <<<"$last" >/dev/null 2>&1 || true
        check "after the run that followed the kill at $delay ns" "$last" complete
    done
    [ "$landed" -ge 3 ] || { echo "only $landed of $((round - 1)) kills landed during a run"; return 1; }
}

@test "under Wine, a symbolic link of Unix's is followed: its file is moved, the link left, and a dangling one on a new name replaced" {
    # What Wine does, not Windows, whose ren renames a link itself: its
    # MoveFileExW moves the file a link points to, and its lookups see no
    # dangling link. The tool does not look for Wine; this case holds the
    # outcome that docs/windows.md states.
    local shared=$BATS_TEST_TMPDIR/shared
    rm -rf "$shared"
    mkdir "$shared"
    echo sample.in >"$shared/sample.in"
    ln -s "$shared/sample.in" sample.in
    files sample.out
    ln -s /nowhere .1.out
    run --separate-stderr "$RENUMBER" <<<-1
    [ "$status" -eq 0 ] || { echo "status $status: $stderr"; return 1; }
    [ ! -L .1.in ]
    [ "$(cat .1.in)" = sample.in ]
    [ ! -e "$shared/sample.in" ]
    [ -L sample.in ]
    [ ! -L .1.out ]
    [ "$(cat .1.out)" = sample.out ]
}

#!/usr/bin/env bats
# The promise that no file is ever lost or replaced, where it is hardest to
# keep: runs killed part way, two runs at once, and renames the system
# refuses.

load helpers
load kills

teardown() {
    cd / || true
    if [ -n "${mounted:-}" ] && mountpoint -q "$mounted"; then umount "$mounted"; fi
    if [ -n "${flagged:-}" ]; then chattr -ai "$flagged"; fi
    chmod -R u+w "$BATS_TEST_TMPDIR"
    if [ -n "${bin:-}" ]; then rm -rf "$bin"; fi
}


@test "a run killed in the middle of a move by hard link loses nothing, and the next run finishes it" {
    killed_at "${FORCE[1]}" linkat
    killed_at "${FORCE[1]}" unlink,unlinkat
}

@test "a run killed at a checked rename loses nothing, and the next run finishes the job" {
    killed_at "${FORCE[2]}" rename,renameat
}

@test "runs killed at random moments lose nothing, and the next run finishes the job" {
    run "$BATS_TEST_DIRNAME/kill-soak" 1000 3 "$BATS_TEST_TMPDIR"
    echo "$output"
    [ "$status" -eq 0 ]
}

@test "two runs at once in one folder lose nothing, finish the job together, and call no free name taken" {
    # The first run is slowed down between the two calls of a move, so that
    # the second catches up with it and meets moves half done. A name the
    # other run has just given the file is no name taken: the file was moved.
    local slow=("-e inject=renameat2:delay_enter=1000"
                "-e inject=unlink,unlinkat:delay_enter=1000"
                "-e inject=rename,renameat:delay_enter=1000")
    local i first second
    for i in 0 1 2; do
        fresh_folder
        fixture 499
        faulty 499 "${FORCE[i]} ${slow[i]}" 2>"$BATS_TEST_TMPDIR/first" &
        first=$!
        faulty 499 "${FORCE[i]}" 2>"$BATS_TEST_TMPDIR/second" &
        second=$!
        wait "$first" || [ $? -eq 1 ]
        wait "$second" || [ $? -eq 1 ]
        check "forced with '${FORCE[i]}'" 499 complete
        ! grep -h 'File exists' "$BATS_TEST_TMPDIR/first" "$BATS_TEST_TMPDIR/second" ||
            { echo "forced with '${FORCE[i]}'"; return 1; }
    done
}

@test "in a folder the user may not write, every rename is refused and nothing changes" {
    fixture 0
    local as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        # Root may write anywhere.
        as_nobody
    else
        chmod a-w .
        as_user=("$RENUMBER")
    fi
    local force options
    for force in "${FORCE[@]}"; do
        read -ra options <<<"$force"
        run --separate-stderr traced /dev/null "${options[@]}" "${as_user[@]}" <<<0
        [ "$status" -eq 1 ]
        [ "${#stderr_lines[@]}" -eq 4 ]
        [ "${stderr_lines[0]}" = "renumber: cannot rename 'sample.in' to '.1.in': Permission denied" ]
        [ "${stderr_lines[3]}" = "renumber: cannot rename 'test00.out' to '.2.out': Permission denied" ]
        # shellcheck disable=SC2012 # the fixture's names are plain
        ls -A | diff - "$BATS_TEST_TMPDIR/originals"
    done
}

@test "messages that cannot be written stop no rename: a reader gone, stderr closed, a full disk" {
    # Messages for every .in file: more than a pipe holds, so a reader that
    # stops after one line has surely gone before the last is written.
    local sink left
    for sink in '2>&1 | head -n 1 >/dev/null' '2>&-' '2>/dev/full'; do
        fresh_folder
        pairs 0 1999
        rm ./*.in
        run bash -c "\"\$RENUMBER\" <<<1999 $sink; exit \${PIPESTATUS[0]}"
        [ "$status" -eq 1 ] || { echo "$sink: status $status"; return 1; }
        left=$(find . -name 'test*')
        [ -z "$left" ] || { echo "$sink: not every .out file renamed: $left"; return 1; }
        [ -e .2001.out ]
    done
}

@test "in a sticky folder, another's files are refused before any link, and no second name is left" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to run as another user"
    fixture 0
    refused_when_sticky "${FORCE[@]}"
}

@test "in another user's sticky folder, the power over others' files decides, not the user's id" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to give and take the power over others' files"
    local who folder owner outcome force options as_user command
    as_nobody
    # Who runs, the folder's owner and the files', and what comes of it:
    # root with its powers; root without CAP_FOWNER, as the kernel then
    # refuses it too; and another user given CAP_FOWNER.
    while read -r who folder owner outcome; do
        case $who in
        root) command=("$RENUMBER") ;;
        root-without) command=(setpriv --bounding-set=-fowner --inh-caps=-fowner "$RENUMBER") ;;
        nobody-with)
            command=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups
                     --inh-caps=+fowner --ambient-caps=+fowner "${as_user[-1]}")
            ;;
        esac
        for force in "${FORCE[@]}"; do
            fresh_fixture 0
            chmod 666 ./*
            chown "$owner" ./*
            chown "$folder" .
            chmod 1777 .
            read -ra options <<<"$force"
            run --separate-stderr traced /dev/null "${options[@]}" "${command[@]}" <<<0
            if [ "$outcome" = renamed ]; then
                [ "$status" -eq 0 ] || { echo "$who, forced with '$force': status $status: $stderr"; return 1; }
                check "$who, forced with '$force'" 0 complete
            else
                [ "$status" -eq 1 ] || { echo "$who, forced with '$force': status $status"; return 1; }
                [ "${#stderr_lines[@]}" -eq 4 ]
                [ "${stderr_lines[0]}" = "renumber: cannot rename 'sample.in' to '.1.in': Operation not permitted" ]
                unchanged
            fi
        done
    done <<'CASES'
root nobody nobody renamed
root-without nobody daemon refused
nobody-with daemon root renamed
CASES
}

@test "in a folder that keeps its names by its own flags, every move is refused before any link, and nothing changes" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to set a folder's flags"
    local flag force options
    for flag in a i; do
        for force in "${FORCE[@]}"; do
            fresh_fixture 0
            chattr "+$flag" . 2>/dev/null ||
                cannot_run "needs a filesystem with append-only folders for the tests' folder"
            flagged=$PWD
            read -ra options <<<"$force"
            run --separate-stderr traced /dev/null "${options[@]}" "$RENUMBER" <<<0
            chattr "-$flag" .
            flagged=
            [ "$status" -eq 1 ] || { echo "+$flag, forced with '$force': status $status"; return 1; }
            [ "${#stderr_lines[@]}" -eq 4 ] || { echo "+$flag, forced with '$force': $stderr"; return 1; }
            [ "${stderr_lines[0]}" = "renumber: cannot rename 'sample.in' to '.1.in': Operation not permitted" ]
            unchanged
        done
    done
}

@test "a folder that keeps its names is known so without being opened: entered but not read, or at the limit of open files" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to set a folder's flags and run as another user"
    local as_user force options how first
    as_nobody
    for how in "entered, not read" "no file may be opened"; do
        for force in "${FORCE[@]:1}"; do
            fresh_fixture 0
            if [ "$how" = "entered, not read" ]; then
                chown -R nobody .
                chmod 0300 .
            fi
            chattr +a . 2>/dev/null ||
                cannot_run "needs a filesystem with append-only folders for the tests' folder"
            flagged=$PWD
            read -ra options <<<"$force"
            if [ "$how" = "entered, not read" ]; then
                run --separate-stderr traced /dev/null "${options[@]}" "${as_user[@]}" <<<0
            else
                # At its limit of open files, as far as the folder is
                # concerned (a dynamic build needs a file to start at all).
                run --separate-stderr traced /dev/null "${options[@]}" -P . -P "$PWD" \
                    -e inject=open,openat:error=EMFILE "$RENUMBER" <<<0
            fi
            chattr -a .
            chmod 0755 .
            flagged=
            [ "$status" -eq 1 ] || { echo "$how, forced with '$force': status $status: $stderr"; return 1; }
            # strace says first where it found the path.
            first=$(grep -m 1 '^renumber: ' <<<"$stderr")
            [ "$first" = "renumber: cannot rename 'sample.in' to '.1.in': Operation not permitted" ] ||
                { echo "$how, forced with '$force': $stderr"; return 1; }
            unchanged
        done
    done
}

@test "an append-only folder renumbered already says so, and its missing files are missing" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to set a folder's flags"
    local force options
    for force in "${FORCE[@]}"; do
        fresh_fixture -1
        "$RENUMBER" <<<-1
        chattr +a . 2>/dev/null ||
            cannot_run "needs a filesystem with append-only folders for the tests' folder"
        flagged=$PWD
        read -ra options <<<"$force"
        run --separate-stderr traced /dev/null "${options[@]}" "$RENUMBER" <<<-1
        chattr -a .
        flagged=
        [ "$status" -eq 1 ]
        diff -u - <(printf '%s\n' "${stderr_lines[@]}") <<EOF || { echo "forced with '$force'"; return 1; }
renumber: cannot rename 'sample.in' to '.1.in': No such file or directory
renumber: cannot rename 'sample.out' to '.1.out': No such file or directory
renumber: '$PWD' is renumbered already: none of the files to rename is there, and every new name is
EOF
    done
}

@test "in another user's sticky folder, in a user namespace, the power over others' files counts only over files whose owner it maps" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to give files to another user"
    command -v unshare >/dev/null || cannot_run "needs unshare (util-linux)"
    # The kernel gives a process in a chroot no user namespace: nor can the
    # tool meet one there.
    if ! unshare -r true 2>/dev/null; then
        echo "# no user namespace may be made here (a chroot): nothing to try" >&3
        return 0
    fi
    local force options
    for force in "${FORCE[@]:1}"; do
        fresh_fixture 0
        chown -R nobody .
        chmod 1777 .
        # Files any user may read and write may be linked by any user.
        chmod 0666 ./*
        read -ra options <<<"$force"
        # Root in a namespace of its own holds CAP_FOWNER there, but nobody
        # is not mapped in it: the kernel refuses the removal.
        run --separate-stderr unshare -r traced /dev/null "${options[@]}" "$RENUMBER" <<<0
        chmod 0755 .
        [ "$status" -eq 1 ] || { echo "forced with '$force': status $status: $stderr"; return 1; }
        [ "${stderr_lines[0]}" = "renumber: cannot rename 'sample.in' to '.1.in': Operation not permitted" ] ||
            { echo "forced with '$force': $stderr"; return 1; }
        unchanged
    done
}

@test "an old name that another run removes as this one drops it is no failure" {
    # A move cut short between link and unlink: both names on one file. The
    # run that finishes it is held as it drops the old name, which another
    # run removes meanwhile. Forced as on the paths that link.
    local force options runner tries status hold=10
    for force in "${FORCE[@]:0:2}"; do
        fresh_fixture -1
        ln sample.in .1.in
        read -ra options <<<"$force"
        rm -f "$BATS_TEST_TMPDIR/trace"
        traced "$BATS_TEST_TMPDIR/trace" -e trace=unlink,unlinkat "${options[@]}" \
            -e inject=unlink,unlinkat:delay_enter=$((hold * 1000000)):when=1 "$RENUMBER" <<<-1 \
            >/dev/null 2>"$BATS_TEST_TMPDIR/stderr" &
        runner=$!
        # strace writes the call down as it begins, before the hold, which
        # outlasts this wait: the name goes while the run is held.
        for ((tries = 0; tries < hold * 8; tries++)); do
            ! grep -qE '^unlink(at)?\((AT_FDCWD, )?"sample\.in"' "$BATS_TEST_TMPDIR/trace" 2>/dev/null ||
                break
            sleep 0.1
        done
        [ "$tries" -lt $((hold * 8)) ] || { echo "forced with '$force': the run never dropped the old name"; return 1; }
        rm sample.in
        status=0
        wait "$runner" || status=$?
        [ "$status" -eq 0 ] ||
            { echo "forced with '$force': status $status: $(cat "$BATS_TEST_TMPDIR/stderr")"; return 1; }
        [ ! -s "$BATS_TEST_TMPDIR/stderr" ]
        check "forced with '$force'" -1 complete
    done
}

@test "a folder that may be entered but not read is flushed through a file, with status 0" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to run as another user"
    # A drop box: nobody may write it and enter it, but not list it. The
    # flush of its whole filesystem, through a file renamed in it, is made,
    # and its failure counts.
    local as_user
    fixture 0
    chown -R nobody .
    chmod 0300 .
    as_nobody
    run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -e trace=syncfs "${as_user[@]}" <<<0
    [ "$status" -eq 0 ] || { echo "status $status: $stderr"; return 1; }
    [ -z "$stderr" ]
    grep -qE '^syncfs\([0-9]+\) += 0$' "$BATS_TEST_TMPDIR/trace"
    chmod 0700 .
    assert_state <<'EOF'
.1.in: sample.in
.1.out: sample.out
.2.in: test00.in
.2.out: test00.out
EOF
    fresh_fixture -1
    chown -R nobody .
    chmod 0300 .
    run --separate-stderr traced /dev/null -e inject=syncfs:error=ENOSPC "${as_user[@]}" <<<-1
    [ "$status" -eq 1 ]
    [ "$stderr" = "renumber: cannot write the renames in '$PWD' to disk: No space left on device" ]
    # The last file renamed is a symbolic link, which is never opened: an
    # earlier one is flushed through.
    fresh_fixture 0
    rm test00.out
    ln -s test00.in test00.out
    chown -hR nobody .
    chmod 0300 .
    run --separate-stderr traced "$BATS_TEST_TMPDIR/trace" -e trace=syncfs "${as_user[@]}" <<<0
    [ "$status" -eq 0 ] || { echo "status $status: $stderr"; return 1; }
    [ -z "$stderr" ]
    grep -qE '^syncfs\([0-9]+\) += 0$' "$BATS_TEST_TMPDIR/trace"
}

@test "a file mounted on a new name is never taken for a move cut short" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to mount"
    # One file under two names: removing the old name would leave its data
    # only under the mount, and nowhere once it is gone; or, where it has a
    # link outside the folder as well, only there.
    # So too where statx cannot say which name is a mount, as on kernels
    # before 5.8: the mount table does.
    local force options links statx
    for statx in "" "-e inject=statx:error=ENOSYS"; do for links in 1 2; do for force in "${FORCE[@]}"; do
        fresh_fixture 0
        [ "$links" -eq 1 ] || ln test00.in "$BATS_TEST_TMPDIR/keep"
        touch .2.in
        mount --bind test00.in .2.in
        mounted=$PWD/.2.in
        read -ra options <<<"$force $statx"
        run --separate-stderr traced /dev/null "${options[@]}" "$RENUMBER" <<<0
        [ "$status" -eq 1 ] || { echo "$links links, forced with '$force $statx': status $status"; return 1; }
        [ "$stderr" = "renumber: cannot rename 'test00.in' to '.2.in': File exists" ] ||
            { echo "$links links, forced with '$force $statx': $stderr"; return 1; }
        [ "$(cat test00.in)" = test00.in ]
        umount "$mounted"
        [ "$(cat test00.in)" = test00.in ]
        rm -f "$BATS_TEST_TMPDIR/keep"
    done; done; done
}

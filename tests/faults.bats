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

@test "in a sticky folder, others' files are moved where the system allows it and refused where not, and nothing is left under two names" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to give and take the power over others' files"
    local who folder owner outcome force options as_user command
    as_nobody
    # Who runs, the folder's owner and the files', and what comes of it:
    # root with its powers; root without CAP_FOWNER, as the kernel then
    # refuses it too; another user given CAP_FOWNER; and the folder's owner,
    # who may remove any name in it.
    while read -r who folder owner outcome; do
        case $who in
        root) command=("$RENUMBER") ;;
        nobody) command=("${as_user[@]}") ;;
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
nobody nobody root renamed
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

@test "a folder that keeps its names, or cannot say, is never linked in: entered but not read, at the limit of open files, with statx or without" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to set a folder's flags and run as another user"
    local as_user force options how first statx
    as_nobody
    # Without statx, as before Linux 4.11 or where it is blocked, a folder
    # that cannot be opened cannot say what its flags are.
    for statx in "" "-e inject=statx:error=ENOSYS"; do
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
            read -ra options <<<"$force $statx"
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
            local row="$how, forced with '$force $statx'"
            [ "$status" -eq 1 ] || { echo "$row: status $status: $stderr"; return 1; }
            # strace says first where it found the path.
            first=$(grep -m 1 '^renumber: ' <<<"$stderr")
            [ "$first" = "renumber: cannot rename 'sample.in' to '.1.in': Operation not permitted" ] ||
                { echo "$row: $stderr"; return 1; }
            unchanged
        done
    done
    done
}

# run_append_only LAST FORCE: a run of LAST, forced as FORCE says, in the
# current folder made append-only for it; status and stderr are then the
# run's, as bats's run leaves them.
run_append_only() {
    local options
    chattr +a . 2>/dev/null ||
        cannot_run "needs a filesystem with append-only folders for the tests' folder"
    flagged=$PWD
    read -ra options <<<"$2"
    run --separate-stderr traced /dev/null "${options[@]}" "$RENUMBER" <<<"$1"
    chattr -a .
    flagged=
}

@test "a move cut short whose old name can no longer be removed is said as such: one file, and which name to remove" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to set a folder's flags"
    local force
    for force in "${FORCE[@]}"; do
        fresh_fixture -1
        # A run cut short between link and unlink, then the folder made
        # append-only.
        ln sample.in .1.in
        run_append_only -1 "$force"
        [ "$status" -eq 1 ] || { echo "forced with '$force': status $status"; return 1; }
        [ "${stderr_lines[0]}" = "renumber: cannot rename 'sample.in' to '.1.in': 'sample.in' cannot be removed: Operation not permitted. The two are one file, as a run cut short leaves them: remove 'sample.in' to finish the move, or '.1.in' to undo it" ] ||
            { echo "forced with '$force': $stderr"; return 1; }
        [ "$(stat -c %i sample.in)" = "$(stat -c %i .1.in)" ]
    done
}

@test "an append-only folder renumbered already says so, and its missing files are missing" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to set a folder's flags"
    local force
    for force in "${FORCE[@]}"; do
        fresh_fixture -1
        "$RENUMBER" <<<-1
        run_append_only -1 "$force"
        [ "$status" -eq 1 ]
        diff -u - <(printf '%s\n' "${stderr_lines[@]}") <<EOF || { echo "forced with '$force'"; return 1; }
renumber: cannot rename 'sample.in' to '.1.in': No such file or directory
renumber: cannot rename 'sample.out' to '.1.out': No such file or directory
renumber: '$PWD' is renumbered already: none of the files to rename is there, and every new name is
EOF
    done
}

# in_user_namespace MAP COMMAND...: COMMAND in a new user namespace whose
# uid and gid maps are MAP (lines of "inside outside count"), written from
# outside once it is made, as a container's runtime writes them. MAP must
# map root to root: COMMAND then starts with root's powers there. It reads
# this function's standard input, which a command in the background would
# not.
in_user_namespace() {
    local map=$1 go=$BATS_TEST_TMPDIR/go pid tries status=0
    shift
    rm -f "$go"
    mkfifo "$go"
    # shellcheck disable=SC2016 # for the shell in the namespace to expand
    unshare --user sh -c 'read -r _ <"$0" && exec "$@"' "$go" "$@" <&0 &
    pid=$!
    for ((tries = 0; tries < 500; tries++)); do
        [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ] || break
        sleep 0.01
    done
    # In one write, as the kernel takes a map: bash's printf writes a line
    # at a time.
    env printf '%b\n' "$map" >"/proc/$pid/uid_map" || return
    env printf '%b\n' "$map" >"/proc/$pid/gid_map" || return
    echo >"$go"
    wait "$pid" || status=$?
    return "$status"
}

@test "in another user's sticky folder, in a user namespace, the system's rename judges others' files: no link is made" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to give files to another user"
    command -v unshare >/dev/null || cannot_run "needs unshare (util-linux)"
    # The kernel gives a process in a chroot no user namespace: nor can the
    # tool meet one there.
    if ! unshare -r true 2>/dev/null; then
        echo "# no user namespace may be made here (a chroot): nothing to try" >&3
        return 0
    fi
    local as_user force options map
    as_nobody
    # Root of a namespace that maps itself alone; and of one that maps, as
    # a container does, 65,535 more ids from 100001 on, where the host's
    # nobody, unmapped, shows as the overflow id 65534, which that map's
    # range holds. Either holds CAP_FOWNER there, but over no file of an id
    # it does not map: the kernel refuses the removal, and a link made first
    # could not be undone.
    # So too where the maps cannot be read, as at the limit of open files:
    # only the fixture's moves and the maps are traced there.
    local maps="-P /proc/self/uid_map -P /proc/self/gid_map -e inject=open,openat:error=EMFILE"
    local names="-P sample.in -P sample.out -P test00.in -P test00.out"
    while IFS='|' read -r map limit; do
    for force in "${FORCE[@]:1}"; do
        fresh_fixture 0
        chown -R nobody .
        chmod 1777 .
        # Files any user may read and write may be linked by any user.
        chmod 0666 ./*
        read -ra options <<<"$force ${limit:+$names $maps}"
        run --separate-stderr in_user_namespace "$map" traced /dev/null "${options[@]}" "$bin/renumber" <<<0
        chmod 0755 .
        local row="map $map${limit:+, maps unread}, forced with '$force'"
        [ "$status" -eq 1 ] || { echo "$row: status $status: $stderr"; return 1; }
        # strace says first where it found the paths.
        [ "$(grep -m 1 '^renumber: ' <<<"$stderr")" = "renumber: cannot rename 'sample.in' to '.1.in': Operation not permitted" ] ||
            { echo "$row: $stderr"; return 1; }
        unchanged
    done
    done <<'CASES'
0 0 1|
0 0 1\n1 100001 65535|
0 0 1|unread
CASES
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

# mounted_in WHERE: the current folder for the mount case, as WHERE names it:
# here, a fresh fixture; long, one whose path is 4,085 bytes, within
# PATH_MAX, so that a line of the mount table that names it twice, escaped,
# passes 8 KiB; root, a fresh fixture that its run will see as / (a chroot),
# holding the program and the libraries it needs; command is then what runs
# the program there.
mounted_in() {
    local folder library
    command=("$RENUMBER")
    case $1 in
    here) fresh_fixture 0 ;;
    long)
        folder=$BATS_TEST_TMPDIR/long
        rm -rf "$folder"
        while [ "${#folder}" -lt 3850 ]; do folder+=/$(printf 'd%.0s' {1..199}); done
        folder+=/$(printf 'e%.0s' $(seq $((4084 - ${#folder}))))
        mkdir -p "$folder"
        cd "$folder" || return
        [ "${#PWD}" -eq 4085 ]
        fixture 0
        ;;
    root)
        fresh_fixture 0
        cp "$RENUMBER" renumber
        for library in $(ldd "$RENUMBER" | grep -oE '/[^ ]+'); do cp --parents "$library" .; done
        command=(chroot . /renumber)
        ;;
    esac
}

@test "a file mounted on a new name is never taken for a move cut short, nor is the old name removed where the system cannot tell" {
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root, to mount"
    # One file under two names: removing the old name would leave its data
    # only under the mount, and nowhere once it is gone; or, where it has a
    # link outside the folder as well, only there. Which calls the system
    # refuses, as kernels before 5.8 have no statx that says (or none at
    # all), and where the folder is; and whether the mount is seen.
    local force options links where blocked seen said
    # The descriptors' table that /proc shows, which the run reads where the
    # others fail, as the descriptors of its first few opens name it: only
    # those calls, and the mount case's, are traced, and so forced.
    local fdinfo="-P . -P test00.in -P .2.in"
    for said in 3 4 5 6 7 8 9; do fdinfo+=" -P /proc/self/fdinfo/$said"; done
    local unsure="renumber: cannot rename 'test00.in' to '.2.in': File exists; the two are one file, and the system cannot tell whether either name is a mount: if neither is, remove 'test00.in' to finish the move"
    while read -r where seen blocked; do
        if [ "$where" = root ] && [ "$(head -c 4 "$RENUMBER" | od -An -c | tr -d ' ')" != 177ELF ]; then
            echo "# $RENUMBER is no program to copy into a chroot: that row is left out" >&3
            continue
        fi
        for links in 1 2; do for force in "${FORCE[@]}"; do
            mounted_in "$where"
            [ "$links" -eq 1 ] || ln test00.in "$BATS_TEST_TMPDIR/keep"
            touch .2.in
            mount --bind test00.in .2.in
            mounted=$PWD/.2.in
            read -ra options <<<"$force ${blocked/\$fdinfo/$fdinfo}"
            run --separate-stderr traced /dev/null "${options[@]}" "${command[@]}" <<<0
            local row="$where, $links links, forced with '$force', blocked: ${blocked:-none}"
            [ "$status" -eq 1 ] || { echo "$row: status $status: $stderr"; return 1; }
            # strace says first where it found the paths.
            said=$(grep '^renumber: ' <<<"$stderr")
            if [ "$seen" = unsure ]; then
                [ "$said" = "$unsure" ] || { echo "$row: $stderr"; return 1; }
            else
                [ "$said" = "renumber: cannot rename 'test00.in' to '.2.in': File exists" ] ||
                    { echo "$row: $stderr"; return 1; }
            fi
            [ "$(cat test00.in)" = test00.in ]
            umount "$mounted"
            mounted=
            [ "$(cat test00.in)" = test00.in ] || { echo "$row: test00.in lost"; return 1; }
            rm -f "$BATS_TEST_TMPDIR/keep"
        done; done
    done <<'CASES'
here seen
here seen -e inject=statx:error=ENOSYS
here seen -e inject=statx,name_to_handle_at:error=ENOSYS
here unsure -e inject=statx,name_to_handle_at:error=ENOSYS -e inject=open,openat:error=EACCES $fdinfo
long seen -e inject=statx:error=ENOSYS
root seen -e inject=statx:error=ENOSYS
CASES
}

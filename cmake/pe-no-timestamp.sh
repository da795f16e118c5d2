#!/bin/sh
# usage: pe-no-timestamp EXE
# Sets the link's time in the COFF header of the Windows program EXE to 0,
# so that the same source links to the same bytes: zig 0.11's linker takes
# none of the options that leave it out (--no-insert-timestamp, /Brepro).
# The header follows "PE\0\0", whose place the DOS header gives at 0x3c;
# the time is 4 bytes into it.
set -eu
at=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
[ "$(od -An -c -j "$at" -N 2 "$1" | tr -d ' ')" = PE ] || { echo "$1: no PE header" >&2; exit 1; }
printf '\000\000\000\000' | dd of="$1" bs=1 seek=$((at + 8)) count=4 conv=notrunc 2>/dev/null

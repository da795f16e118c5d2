#pragma once

#include <cstddef>

// The run's rules, the same on every system (src/run.cpp): each file's move
// and what its outcome means, the one flush at the end, and the messages.

// Moves FROM to TO, and says what went wrong if anything did: the move
// never replaces a file. Returns true for a file moved.
bool rename_file(const char *from, const char *to);

// The pair whose files are FROM_IN and FROM_OUT renamed, the input file
// and then the output file, to the names numbered NUMBER, whatever became
// of the first. Returns true where both were moved.
bool rename_pair(int number, const char *from_in, const char *from_out);

// Tells what the moves held back: a taken new name that may be its old
// file under a second name, met before the run knew whether the hint fits.
// Once, after the last move.
void tell_held_back();

// Writes the renames made so far to the disk, so that a power cut after a
// true return keeps them: the folder's flush, else the one through the
// newest of the files moved last that can be opened. Returns false, after
// saying why, where the system could not; a filesystem with no way to flush
// is no failure, and neither is a folder that could not be flushed where
// nothing was renamed.
bool flush_renames();

// Says whether the folder is renumbered already (none of the old names was
// there, and each missing one's new name was), or holds none of the files
// at all: most likely the wrong folder.
void tell_what_was_found();

// NAME in single quotes, as written; where it holds a control character,
// a line or paragraph separator, or bytes that are not UTF-8, in the
// shell's $'...' instead, with those escaped, so that the user can still
// read it and type it back. Whole however long; good until the next call,
// "…" where there is no memory for it.
const char *show_name(const char *name);

// Whether files can be moved in the current folder at all; false, after
// saying why, where none can.
bool can_rename();

// The run's end: returns STATUS, after whatever the user needs in order to
// read the messages before they are gone.
int end_run(int status);

// Writes "renumber: ", the message that FORMAT makes, as printf would, and
// the end of a line to standard error, in one write: each message is out
// whole before the next rename, on a console, in a file or a pipe alike.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void message(const char *format, ...);

#pragma once

// Carries out one command line "ren OLD NEW" in the current directory, as the
// Windows command interpreter's ren does: the file OLD takes the name NEW, and
// a file that already has the name NEW is never replaced. The line may be
// changed in the process. Returns true when the rename succeeded; otherwise
// the reason has been written out, by the interpreter or by the tool.
bool ren(char *line);

// Asks the system to write the renames made so far in the current directory
// to the disk, so that a power cut after a true return keeps them. Returns
// false, after writing the reason out, when the system said it could not;
// a filesystem that has no way to flush a directory is not a failure.
bool flush_renames();

// Whether any line of the run so far found its old name, or may have.
bool found_any_old_name();

// Whether the run found none of its old names, and each line's new name
// was there: the folder is renumbered already, by an earlier run or by
// another at the same moment.
bool renumbered_already();

// The current directory's path, as the user would write it, for messages;
// good until the next call.
const char *folder_name();

// Whether any line can be carried out in the current directory at all,
// asked before the first; false, after writing the reason out, where none
// could be.
bool can_rename_here();

// Writes "renumber: ", the message that FORMAT makes, as printf would, and
// the end of a line to standard error, in one write: each message is out
// whole before the next rename, on a console, in a file or a pipe alike. A
// message that cannot be written is lost, and the run goes on.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void message(const char *format, ...);

// The run's end: returns its exit status, after whatever the user needs in
// order to read the messages before they are gone.
int end_run(int status);

#pragma once

// Carries out one command line "ren OLD NEW" in the current directory, as the
// Windows command interpreter's ren does: the file OLD takes the name NEW, and
// a file that already has the name NEW is never replaced. The line may be
// changed in the process. Returns true when the rename succeeded; otherwise
// the reason has been written out, by the interpreter or by the tool.
bool ren(char *line);

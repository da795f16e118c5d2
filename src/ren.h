#pragma once

// Carries out one command line "ren OLD NEW" in the current directory, as the
// Windows command interpreter's ren does: the file OLD takes the name NEW, and
// a file that already has the name NEW is never replaced. The line may be
// changed in the process. Returns true when OLD now has the name NEW;
// otherwise the reason has been written to standard error.
bool ren(char *line);

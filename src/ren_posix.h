#pragma once

// What the POSIX rename and its flush share.

// Whether ERROR is what a call answers where this system or this filesystem
// does not support it at all.
bool unsupported(int error);

// The new name of the file the run moved BACK moves before its last (0:
// the last), of the last few; null if none.
const char *moved_before(unsigned back);

#pragma once

// What the POSIX rename and its flush share.

// Whether ERROR is what a call answers where this system or this filesystem
// does not support it at all.
bool unsupported(int error);

// The new name of the last file the run moved; empty if none.
const char *last_moved();

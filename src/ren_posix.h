#pragma once

// What the POSIX move (src/ren_posix.cpp) and flush (src/flush_posix.cpp)
// share.

// Whether ERROR is what a call answers where this system or this filesystem
// does not support it at all.
bool unsupported(int error);

#include "ren.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The command interpreter's own ren refuses to replace a file and reports
// each failure in its own words, so the line goes to it exactly as it is.
bool ren(char *line)
{
    int status = std::system(line);
    if (status == -1) {
        std::fprintf(stderr, "renumber: cannot run '%s': %s\n", line,
                     std::strerror(errno));
        return false;
    }
    return status == 0;
}

// The interpreter's renames reach the disk when the filesystem writes them
// out; nothing here hurries them.
bool flush_renames() { return true; }

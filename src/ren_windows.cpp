#include "ren.h"
#include "ren_line.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// system answers -1 when the interpreter never started, so the line never
// ran and trying it again cannot rename twice. Wine's interpreter, started
// hundreds of times on a loaded machine, now and then dies before it runs
// anything; it is given a few more chances, waiting longer before each.
constexpr int tries = 6;
constexpr std::chrono::milliseconds first_wait{10};

// Runs the line once; the status is system's, and errno is kept with it, as
// the wait before a retry may change errno.
struct Outcome {
    int status;
    int error;
};

Outcome run(const char *line)
{
    int status = std::system(line);
    return {status, errno};
}

} // namespace

// The command interpreter's own ren refuses to replace a file and reports
// each failure in its own words, so the line goes to it exactly as it is.
// Those words name no file, so a line of the tool's own follows them.
bool ren(char *line)
{
    Outcome outcome = run(line);
    auto wait = first_wait;
    for (int tried = 1; outcome.status == -1 && tried < tries; ++tried) {
        std::this_thread::sleep_for(wait);
        wait *= 2;
        outcome = run(line);
    }
    if (outcome.status == 0)
        return true;

    char reason[256];
    if (outcome.status == -1)
        std::snprintf(reason, sizeof reason,
                      "the command interpreter did not start, %d tries: %s", tries,
                      std::strerror(outcome.error));
    else
        std::snprintf(reason, sizeof reason, "ren failed, status %d", outcome.status);
    // The split leaves a line of another shape as it was.
    const char *from, *to;
    if (split_ren_line(line, &from, &to))
        std::fprintf(stderr, "renumber: cannot rename '%s' to '%s': %s\n", from, to,
                     reason);
    else
        std::fprintf(stderr, "renumber: cannot carry out '%s': %s\n", line, reason);
    return false;
}

// The interpreter's renames reach the disk when the filesystem writes them
// out; nothing here hurries them.
bool flush_renames() { return true; }

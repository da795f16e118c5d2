#include <cstdio>
#include <cstring>

#include "last_index.h"
#include "run.h"
#include "system.h"

// The number of the pair being renamed.
static int p = 1;

int main(int argc, char **)
{
    begin_run();
    // There are no options: the number always comes from standard input,
    // which would otherwise seem to hang where the user expected an
    // argument to do.
    if (argc > 1)
        message("arguments are ignored: the last test index is read from standard "
                "input");
    LastIndex n = read_last_index(stdin, max_length);
    switch (n.status) {
    case LastIndex::ok:
        break;
    case LastIndex::no_number:
        message("expected the last test index, a whole number, on standard input");
        return end_run(2);
    case LastIndex::out_of_range:
        message("the last test index must be between %d and %d", min_last_index,
                max_last_index);
        return end_run(2);
    case LastIndex::too_long:
        message("no whole number within the first %ld bytes of standard input",
                max_length);
        return end_run(2);
    case LastIndex::unreadable:
        message("cannot read standard input: %s", std::strerror(n.read_error));
        return end_run(2);
    }
    if (!can_rename())
        return end_run(2);

    // Every rename is tried, whatever became of the one before. p goes on
    // to the next number before each test pair, so a failure never shifts
    // the numbers of the pairs after it, and the last pair may take the
    // largest number there is.
    bool ok = rename_pair(p, "sample.in", "sample.out");
    for (int i = 0; i <= n.value; ++i) {
        char in[32], out[32];
        std::snprintf(in, sizeof in, "test%02d.in", i);
        std::snprintf(out, sizeof out, "test%02d.out", i);
        ok &= rename_pair(++p, in, out);
    }

    tell_held_back();
    // Once, after the last rename, so that status 0 also means that a power
    // cut can no longer undo the renames. A flush per rename would multiply
    // the run's time.
    ok &= flush_renames();
    tell_what_was_found();
    return end_run(ok ? 0 : 1);
}

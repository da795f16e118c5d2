#include <csignal>
#include <cstdio>
#include <cstring>

#include "last_index.h"
#include "ren.h"

// The number of the pair being renamed, and the command line that renames
// one of its files.
static int p = 1;
static char cmd[110];

int main(int argc, char **)
{
#ifdef SIGPIPE
    // A reader of the messages that goes away, as head or a pager quit
    // early, must not stop the renames: a message that cannot be written
    // is lost, and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
#endif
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
    if (!can_rename_here())
        return end_run(2);

    // Every rename is tried, whatever became of the one before, so a failure
    // never shifts the numbers of the pairs after it.
    std::snprintf(cmd, sizeof cmd, "ren sample.in .%d.in", p);
    bool ok = ren(cmd);
    std::snprintf(cmd, sizeof cmd, "ren sample.out .%d.out", p);
    ok &= ren(cmd);

    for (int i = 0; i <= n.value; ++i) {
        ++p;
        std::snprintf(cmd, sizeof cmd, "ren test%02d.in .%d.in", i, p);
        ok &= ren(cmd);
        std::snprintf(cmd, sizeof cmd, "ren test%02d.out .%d.out", i, p);
        ok &= ren(cmd);
    }

    // Once, after the last rename, so that status 0 also means that a power
    // cut can no longer undo the renames. A flush per rename would multiply
    // the run's time.
    ok &= flush_renames();
    if (renumbered_already())
        message("'%s' is renumbered already: none of the files to rename is there, and "
                "every new name is",
                folder_name());
    else if (!found_any_old_name())
        message("none of the files to rename is in '%s': is it the folder of the test "
                "data?",
                folder_name());
    return end_run(ok ? 0 : 1);
}

#include "ren.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool no_noreplace_rename(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

bool no_hard_link(int error)
{
    return error == EPERM || error == ENOTSUP || error == EMLINK;
}

// Removes the old name of a file that the new name already holds. The old
// name may be gone already: another run in the folder finished the move.
int drop_old_name(const char *from)
{
    return unlink(from) == 0 || errno == ENOENT ? 0 : errno;
}

// Returns 0 or the errno that stopped the move. Plain rename(2) replaces an
// existing target, so it is the last resort, after a check for the target.
int move(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (!no_noreplace_rename(errno))
        return errno;

    // link(2) refuses an existing target atomically and does not follow a
    // symbolic link. If the run dies before the unlink, both names remain.
    if (link(from, to) == 0)
        return drop_old_name(from);
    if (!no_hard_link(errno))
        return errno;

    struct stat st;
    if (lstat(to, &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return rename(from, to) == 0 ? 0 : errno;
}

bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return lstat(a, &sa) == 0 && lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

bool ren(char *line)
{
    char *from = line + std::strlen("ren ");
    char *space = std::strchr(from, ' ');
    *space = '\0';
    const char *to = space + 1;

    int error = move(from, to);
    // Both names on one file is what a move cut short between link and
    // unlink leaves; dropping the old name finishes it.
    if (error == EEXIST && same_file(from, to))
        error = drop_old_name(from);
    if (error == 0)
        return true;

    std::fprintf(stderr, "renumber: cannot rename '%s' to '%s': %s\n", from, to,
                 std::strerror(error));
    return false;
}

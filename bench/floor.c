/* usage: floor [--no-flush | --link | --checked]
   The floor: the renames renumber makes, in the same order and with the
   names formatted the same way, then the one flush of the folder that
   makes them survive a power cut, and nothing else. --no-flush leaves the
   flush out, to show what it costs. --link and --checked make each rename
   the way renumber does where the filesystem has no no-replace rename (a
   hard link, then the old name removed) or no hard links either (a check
   that the new name is free, then a rename): the floors of those paths. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failed;
static enum { atomic, link_then_unlink, checked } path = atomic;

static void move(const char *from, const char *to)
{
    struct stat st;
    switch (path) {
    case atomic:
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0)
            failed = 1;
        break;
    case link_then_unlink:
        if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0 || unlink(from) != 0)
            failed = 1;
        break;
    case checked:
        if (lstat(to, &st) == 0 || rename(from, to) != 0)
            failed = 1;
        break;
    }
}

int main(int argc, char **argv)
{
    char from[32], to[32];
    int n, flush = 1;
    if (argc > 1 && strcmp(argv[1], "--no-flush") == 0)
        flush = 0;
    else if (argc > 1 && strcmp(argv[1], "--link") == 0)
        path = link_then_unlink;
    else if (argc > 1 && strcmp(argv[1], "--checked") == 0)
        path = checked;
    if (scanf("%d", &n) != 1)
        return 2;
    snprintf(to, sizeof to, ".%d.in", 1);
    move("sample.in", to);
    snprintf(to, sizeof to, ".%d.out", 1);
    move("sample.out", to);
    for (int i = 0; i <= n; i++) {
        snprintf(from, sizeof from, "test%02d.in", i);
        snprintf(to, sizeof to, ".%d.in", i + 2);
        move(from, to);
        snprintf(from, sizeof from, "test%02d.out", i);
        snprintf(to, sizeof to, ".%d.out", i + 2);
        move(from, to);
    }
    if (flush) {
        int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        /* As renumber does, a filesystem that cannot flush a directory at
           all (FUSE's often) is no failure. */
        if (fd < 0 ||
            (fsync(fd) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP))
            failed = 1;
        if (fd >= 0)
            close(fd);
    }
    return failed;
}

/* usage: floor [--no-flush]
   The floor: the renames renumber makes, in the same order and with the
   names formatted the same way, then the one flush of the folder that
   makes them survive a power cut, and nothing else. --no-flush leaves the
   flush out, to show what it costs. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int failed;

static void move(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0)
        failed = 1;
}

int main(int argc, char **argv)
{
    char from[32], to[32];
    int n;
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
    if (argc < 2 || strcmp(argv[1], "--no-flush") != 0) {
        int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0)
            failed = 1;
        if (fd >= 0)
            close(fd);
    }
    return failed;
}

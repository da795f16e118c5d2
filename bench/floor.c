/* The floor: the renames renumber makes, in the same order and with the
   names formatted the same way, and nothing else. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>

static int failed;

static void move(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0)
        failed = 1;
}

int main(void)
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
    return failed;
}

/* usage: clock DIR INPUT COMMAND [ARG...]
   Runs COMMAND in DIR with INPUT on standard input and its output thrown
   away, and prints the wall time from just before its start to its end, in
   nanoseconds. Exits 1 if the command did not exit 0. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: clock DIR INPUT COMMAND [ARG...]\n");
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 2;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, argv[2], O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid;
    int status;
    long long start = now();
    if (posix_spawnp(&pid, argv[3], &files, NULL, argv + 3, environ) != 0) {
        perror(argv[3]);
        return 2;
    }
    if (waitpid(pid, &status, 0) != pid) {
        perror("waitpid");
        return 2;
    }
    long long end = now();
    printf("%lld\n", end - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

/* usage: floor-windows.exe, with N on standard input
   The floor of the Windows build: the system's command interpreter started
   with "/d /c" and each rename line renumber hands it, in the same order,
   each waited for, then the one flush of the folder, and nothing else:
   what each line did is for the benchmark to look at afterwards, but for a
   line that did not start or failed, which it names. */
#include <stdio.h>
#include <windows.h>

/* Wine, starting hundreds of interpreters on a loaded machine, now and then
   fails a start (error 1359); the tool tries such a start again, up to 6
   times, waiting 10 ms and then twice as long before each, and so does
   its floor. */
static void ren(const char *line)
{
    wchar_t command[160];
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    DWORD code = 0, wait = 10;
    int tried = 1;
    swprintf(command, sizeof command / sizeof *command, L"cmd.exe /d /c %hs", line);
    while (!CreateProcessW(L"C:\\windows\\system32\\cmd.exe", command, NULL, NULL, TRUE,
                           0, NULL, NULL, &startup, &process)) {
        if (tried++ == 6) {
            fprintf(stderr, "floor: %s: did not start: error %lu\n", line,
                    GetLastError());
            return;
        }
        Sleep(wait);
        wait *= 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    if (GetExitCodeProcess(process.hProcess, &code) && code != 0)
        fprintf(stderr, "floor: %s: status %lu\n", line, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

int main(void)
{
    char line[64];
    int n, p = 1;
    HANDLE folder;
    if (scanf("%d", &n) != 1)
        return 2;
    snprintf(line, sizeof line, "ren sample.in .%d.in", p);
    ren(line);
    snprintf(line, sizeof line, "ren sample.out .%d.out", p);
    ren(line);
    for (int i = 0; i <= n; ++i) {
        ++p;
        snprintf(line, sizeof line, "ren test%02d.in .%d.in", i, p);
        ren(line);
        snprintf(line, sizeof line, "ren test%02d.out .%d.out", i, p);
        ren(line);
    }
    folder = CreateFileW(L".", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(folder);
        CloseHandle(folder);
    }
    return 0;
}

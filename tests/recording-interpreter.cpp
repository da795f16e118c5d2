// A stand-in for the command interpreter, for the Windows build's suite:
// appends the command line it was given, less its own name, as a line to
// the file that RENUMBER_RECORD names, then has the system's cmd.exe carry
// it out, and ends with its exit code. RENUMBER_RECORD_HOLD, in
// milliseconds, is a wait before cmd.exe starts, for a case to kill the
// tool in; RENUMBER_RECORD_STATUS, an exit code to end with instead.
// RENUMBER_RECORD_HOLD_FILE names a file that, once a line has made it,
// another copy of this program holds open, sharing it with readers alone,
// for 10 s or until the tool's end: as a virus scanner or an indexer may.
#include <cstdio>
#include <cwchar>
#include <string>
#include <windows.h>

namespace {

// The number that the environment variable NAME holds, or -1.
long number(const wchar_t *name)
{
    wchar_t text[32];
    DWORD length = GetEnvironmentVariableW(name, text, 32);
    return length == 0 || length >= 32 ? -1 : std::wcstol(text, nullptr, 10);
}

} // namespace

int main()
{
    // The part of the command line after the program's own name, quoted or
    // not, and the blanks after it.
    const wchar_t *line = GetCommandLineW();
    if (*line == L'"') {
        for (++line; *line != L'\0' && *line != L'"'; ++line) {
        }
        if (*line == L'"')
            ++line;
    } else {
        while (*line != L'\0' && *line != L' ')
            ++line;
    }
    while (*line == L' ')
        ++line;

    // The copy that holds the file: open before the line's interpreter ends.
    const wchar_t hold_mode[] = L"--hold ";
    if (std::wcsncmp(line, hold_mode, 7) == 0) {
        // A folder too: it opens only with backup semantics.
        HANDLE held = CreateFileW(line + 7, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return 125;
        std::wstring ready = std::wstring(line + 7) + L".held";
        CloseHandle(CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                0, nullptr));
        Sleep(10000);
        return 0;
    }

    wchar_t record[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"RENUMBER_RECORD", record, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 125;
    FILE *out = _wfopen(record, L"ab");
    if (out == nullptr)
        return 125;
    std::fprintf(out, "%ls\n", line);
    std::fclose(out);

    if (long hold = number(L"RENUMBER_RECORD_HOLD"); hold > 0)
        Sleep(static_cast<DWORD>(hold));

    wchar_t system[MAX_PATH];
    length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 125;
    std::wstring cmd = std::wstring(system, length) + L"\\cmd.exe";
    std::wstring command = L"\"" + cmd + L"\" " + line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(cmd.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
        return 125;
    DWORD code = 125;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    wchar_t hold_file[MAX_PATH];
    length = GetEnvironmentVariableW(L"RENUMBER_RECORD_HOLD_FILE", hold_file, MAX_PATH);
    if (length > 0 && length < MAX_PATH &&
        GetFileAttributesW(hold_file) != INVALID_FILE_ATTRIBUTES) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring holder = L"\"" + std::wstring(self) + L"\" --hold " + hold_file;
        STARTUPINFOW holder_startup{};
        holder_startup.cb = sizeof holder_startup;
        PROCESS_INFORMATION holding{};
        if (CreateProcessW(self, holder.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &holder_startup, &holding)) {
            CloseHandle(holding.hThread);
            CloseHandle(holding.hProcess);
            std::wstring ready = std::wstring(hold_file) + L".held";
            for (int waited = 0; waited < 100 && GetFileAttributesW(ready.c_str()) ==
                                                     INVALID_FILE_ATTRIBUTES;
                 ++waited)
                Sleep(50);
        }
    }

    long status = number(L"RENUMBER_RECORD_STATUS");
    return static_cast<int>(status >= 0 ? static_cast<DWORD>(status) : code);
}

// A stand-in for the command interpreter, for the Windows build's suite:
// appends the command line it was given, less its own name, as a line to
// the file that RENUMBER_RECORD names, then has the system's cmd.exe carry
// it out, and ends with its exit code. RENUMBER_RECORD_HOLD, in
// milliseconds, is a wait before cmd.exe starts, for a case to kill the
// tool in; RENUMBER_RECORD_STATUS, an exit code to end with instead.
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
    long status = number(L"RENUMBER_RECORD_STATUS");
    return static_cast<int>(status >= 0 ? static_cast<DWORD>(status) : code);
}

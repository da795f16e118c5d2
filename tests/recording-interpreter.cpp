// A stand-in for the command interpreter, for the Windows build's suite:
// appends the command line it was given, less its own name, as a line to
// the file that RENUMBER_RECORD names, then has the system's cmd.exe carry
// it out, and ends with its exit code.
#include <cstdio>
#include <string>
#include <windows.h>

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
    return static_cast<int>(code);
}

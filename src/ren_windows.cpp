#include "ren.h"
#include "ren_line.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <windows.h>

namespace {

// An interpreter that never started never ran the line, so trying it again
// cannot rename twice. Wine's, started hundreds of times on a loaded
// machine, now and then dies before it runs anything; it is given a few
// more chances, waiting longer before each.
constexpr int tries = 6;
constexpr std::chrono::milliseconds first_wait{10};

// The system's words for a Windows error code, on one line.
std::string words(DWORD error)
{
    char text[256];
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    if (length == 0)
        return "error " + std::to_string(error);
    return std::string(text, length);
}

// The interpreter that the C library's system would start: the one that
// ComSpec names, else cmd.exe in the system folder.
std::wstring interpreter()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"ComSpec", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return path;
    length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"cmd.exe";
    return std::wstring(path, length) + L"\\cmd.exe";
}

// What became of one start of the interpreter: its exit code, or the error
// that kept it from starting.
struct Outcome {
    bool started;
    DWORD code;
};

// Runs the line as "INTERPRETER /d /c LINE", and waits for it to end. /d
// keeps the interpreter from first running the AutoRun commands of the
// registry, which installers and users put there, and one of which that
// changes folder would send every rename elsewhere. The line is the tool's
// own: plain ASCII, with no character the interpreter would read as an
// operator.
Outcome run(const char *line)
{
    std::wstring program = interpreter();
    std::wstring command = L"\"" + program + L"\" /d /c ";
    for (const char *c = line; *c != '\0'; ++c)
        command += static_cast<wchar_t>(static_cast<unsigned char>(*c));

    // The interpreter writes its words where the tool's own go.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process))
        return {false, GetLastError()};
    CloseHandle(process.hThread);
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code))
        code = GetLastError();
    CloseHandle(process.hProcess);
    return {true, code};
}

bool exists(const char *name)
{
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

// The command interpreter's own ren refuses to replace a file and reports
// each failure in its own words, so the line goes to it exactly as it is.
// Those words name no file, and an interpreter may answer 0 for a line that
// renamed nothing (Wine's, for a missing file), so the names are looked at
// after it, and a line of the tool's own names both files and the reason.
bool ren(char *line)
{
    const char *from = nullptr, *to = nullptr;
    std::string copy = line;
    bool shaped = split_ren_line(copy.data(), &from, &to);

    Outcome outcome = run(line);
    auto wait = first_wait;
    for (int tried = 1; !outcome.started && tried < tries; ++tried) {
        std::this_thread::sleep_for(wait);
        wait *= 2;
        outcome = run(line);
    }

    std::string failed = "ren failed, status " + std::to_string(outcome.code);
    std::string reason;
    if (!outcome.started)
        reason = "the command interpreter did not start, " + std::to_string(tries) +
                 " tries: " + words(outcome.code);
    else if (!shaped)
        reason = outcome.code == 0 ? "" : failed;
    else if (exists(from))
        reason = exists(to) ? std::strerror(EEXIST) : failed;
    else if (!exists(to))
        reason = std::strerror(ENOENT);
    else if (outcome.code != 0)
        reason = failed;
    if (reason.empty())
        return true;

    if (shaped)
        std::fprintf(stderr, "renumber: cannot rename '%s' to '%s': %s\n", from, to,
                     reason.c_str());
    else
        std::fprintf(stderr, "renumber: cannot carry out '%s': %s\n", line,
                     reason.c_str());
    return false;
}

// A flush of the folder's handle writes its entries, and on NTFS, ReFS,
// FAT and exFAT ends in a flush of the drive's cache. Where the filesystem
// or share has no such flush, or the user may not open the folder for
// writing, there is nothing to ask, and that is no failure.
bool flush_renames()
{
    DWORD error = 0;
    HANDLE folder =
        CreateFileW(L".", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        error = GetLastError();
    } else {
        if (!FlushFileBuffers(folder))
            error = GetLastError();
        CloseHandle(folder);
    }
    for (DWORD cannot :
         {DWORD{ERROR_SUCCESS}, DWORD{ERROR_INVALID_FUNCTION}, DWORD{ERROR_NOT_SUPPORTED},
          DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_WRITE_PROTECT}})
        if (error == cannot)
            return true;

    char path[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
    std::fprintf(stderr, "renumber: cannot write the renames in '%s' to disk: %s\n",
                 length > 0 && length < MAX_PATH ? path : ".", words(error).c_str());
    return false;
}

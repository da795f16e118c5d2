#include "ren.h"
#include "ren_line.h"
#include "windows_paths.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <windows.h>

namespace {

// An interpreter that never started never ran the line, so trying it again
// cannot rename twice. Wine's, started hundreds of times on a loaded
// machine, now and then dies before it runs anything; it is given a few
// more chances, waiting longer before each. A file that is missing or is
// no program will not start on a later try.
constexpr int tries = 6;
constexpr std::chrono::milliseconds first_wait{10};

bool lasting(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_BAD_EXE_FORMAT || error == ERROR_EXE_MACHINE_TYPE_MISMATCH ||
           error == ERROR_ACCESS_DENIED || error == ERROR_DIRECTORY;
}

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

// A name of the system's in the code page the console shows, so that a
// folder named in any script reads as the user wrote it; UTF-8 where there
// is no console.
std::string shown(const std::wstring &name)
{
    UINT page = GetConsoleOutputCP();
    if (page == 0)
        page = CP_UTF8;
    int length = WideCharToMultiByte(page, 0, name.c_str(), static_cast<int>(name.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(page, 0, name.c_str(), static_cast<int>(name.size()),
                            text.data(), length, nullptr, nullptr);
    return text;
}

std::wstring current_folder()
{
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(length, L'\0');
    length = length == 0 ? 0 : GetCurrentDirectoryW(length, path.data());
    path.resize(length < path.size() ? length : 0);
    return path.empty() ? L"." : path;
}

// The interpreter: the one that ComSpec names, where that is a whole path
// to a file, else cmd.exe in the system folder; empty when neither can be
// known. A bare name would be looked up in the current folder first, which
// holds the user's data and may hold a program of that name.
std::wstring interpreter()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"ComSpec", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH && is_whole_path(path)) {
        DWORD attributes = GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return path;
    }
    length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"";
    return std::wstring(path, length) + L"\\cmd.exe";
}

// The job that every interpreter runs in: closed by the system when the
// tool ends, killed or not, and every interpreter in it with it, so that
// none goes on renaming after the tool is gone. The tool joins it too, so
// that each interpreter is in it from its first instant: a kill between
// its start and its joining would leave it outside. Where the tool cannot
// join (a system without nested jobs, in a job of its own), each
// interpreter is put in as it starts. Null where the system refuses a job;
// the interpreters then run outside it.
HANDLE interpreters_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    AssignProcessToJobObject(job, GetCurrentProcess());
    return job;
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
Outcome run(const std::wstring &program, const char *line)
{
    static HANDLE job = interpreters_job();
    if (program.empty())
        return {false, ERROR_FILE_NOT_FOUND};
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

    // Suspended until it is surely in the job, so that it renames nothing
    // outside.
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process))
        return {false, GetLastError()};
    if (job != nullptr)
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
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

// Whether an old name was there before its line, in this run.
bool found_old_name = false;
// Every new name of a line whose old name was missing was there.
bool missing_ones_moved = true;

// True where the user or the machine has set the interpreter to work in a
// network folder, where it would otherwise start in the Windows folder.
bool interpreter_allows_network_folders()
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        DWORD value = 0, size = sizeof value;
        if (RegGetValueW(root, L"Software\\Microsoft\\Command Processor",
                         L"DisableUNCCheck", RRF_RT_REG_DWORD, nullptr, &value,
                         &size) == ERROR_SUCCESS &&
            value != 0)
            return true;
    }
    return false;
}

} // namespace

bool can_rename_here()
{
    std::wstring folder = current_folder();
    if (!is_network_path(folder.c_str()) || interpreter_allows_network_folders())
        return true;
    message("the command interpreter cannot work in the network folder '%s': map it to "
            "a drive letter (pushd, net use) and run there",
            folder_name());
    return false;
}

// The command interpreter's own ren refuses to replace a file and reports
// each failure in its own words, so the line goes to it exactly as it is.
// Those words name no file, and an interpreter may answer 0 for a line that
// renamed nothing (Wine's, for a missing file), so the names are looked at
// before and after it, and a line of the tool's own names both files and
// the reason. An old name that was not there is missing, whatever the
// interpreter made of the line.
bool ren(char *line)
{
    static const std::wstring program = interpreter();
    const char *from = nullptr, *to = nullptr;
    std::string copy = line;
    bool shaped = split_ren_line(copy.data(), &from, &to);
    bool was_there = shaped && exists(from);
    found_old_name |= was_there || !shaped;
    missing_ones_moved &= was_there || !shaped || exists(to);

    Outcome outcome = run(program, line);
    auto wait = first_wait;
    int tried = 1;
    for (; !outcome.started && !lasting(outcome.code) && tried < tries; ++tried) {
        std::this_thread::sleep_for(wait);
        wait *= 2;
        outcome = run(program, line);
    }

    std::string failed = "ren failed, status " + std::to_string(outcome.code);
    std::string reason;
    if (shaped && !was_there)
        reason = std::strerror(ENOENT);
    else if (!outcome.started)
        reason = "the command interpreter '" + shown(program) + "' did not start" +
                 (tried > 1 ? ", " + std::to_string(tried) + " tries" : "") + ": " +
                 words(outcome.code);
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
        message("cannot rename '%s' to '%s': %s", from, to, reason.c_str());
    else
        message("cannot carry out '%s': %s", line, reason.c_str());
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

    message("cannot write the renames in '%s' to disk: %s", folder_name(),
            words(error).c_str());
    return false;
}

const char *folder_name()
{
    static std::string name;
    name = shown(current_folder());
    return name.c_str();
}

bool found_any_old_name() { return found_old_name; }

bool renumbered_already() { return !found_old_name && missing_ones_moved; }

// A console that Windows made for this run alone, as for a program started
// from Explorer, closes the moment the run ends, and its messages with it.
// Only there, and only when the run failed and the console is where the
// number came from, the run waits for Enter before it ends.
int end_run(int status)
{
    DWORD attached[2];
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (status == 0 || GetConsoleProcessList(attached, 2) != 1 ||
        !GetConsoleMode(in, &mode))
        return status;
    message("the run failed (status %d): press Enter to close this window", status);
    // What was typed before this is no answer to it.
    FlushConsoleInputBuffer(in);
    wchar_t typed;
    DWORD read = 0;
    while (ReadConsoleW(in, &typed, 1, &read, nullptr) && read == 1 && typed != L'\r' &&
           typed != L'\n') {
    }
    return status;
}

// Made whole, then written with one WriteFile: the C library writes an
// unbuffered stream a byte at a time, and Wine's console draws each byte on
// its own. Its lines end as Windows' do.
void message(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0)
        return;
    std::string text = "renumber: ";
    size_t start = text.size();
    text.resize(start + static_cast<size_t>(length) + 1);
    va_start(args, format);
    std::vsnprintf(text.data() + start, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    text.back() = '\r';
    text += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(),
              static_cast<DWORD>(text.size()), &written, nullptr);
}

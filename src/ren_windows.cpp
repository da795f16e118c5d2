// The Windows side of src/system.h: each move a line "ren OLD NEW" for the
// command interpreter, as the tool was first written for, with the names
// looked at before and after it; the folder's flush; the console.
#include "run.h"
#include "system.h"
#include "windows_paths.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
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

// A name of the system's in UTF-8, as every message is made: a console is
// given its UTF-16, so that a folder named in any script reads as the user
// wrote it there too.
std::string shown(const std::wstring &name)
{
    int length =
        WideCharToMultiByte(CP_UTF8, 0, name.c_str(), static_cast<int>(name.size()),
                            nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, name.c_str(), static_cast<int>(name.size()),
                            text.data(), length, nullptr, nullptr);
    return text;
}

// The system's words for a Windows error code, on one line, in UTF-8; a
// "%1" in them, which some words have for the file they are about, is
// FILE, shown as messages show names, where given.
std::string words(DWORD error, const std::string &file = "")
{
    wchar_t *text = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.'))
        --length;
    std::string said = length > 0 ? shown(std::wstring(text, length)) : "";
    LocalFree(text);
    if (said.empty())
        return "error " + std::to_string(error);
    // Each "%1" once, and never one that FILE itself holds.
    for (size_t at = 0; !file.empty() && (at = said.find("%1", at)) != std::string::npos;
         at += file.size())
        said.replace(at, 2, file);
    return said;
}

std::wstring current_folder()
{
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(length, L'\0');
    length = length == 0 ? 0 : GetCurrentDirectoryW(length, path.data());
    path.resize(length < path.size() ? length : 0);
    return path.empty() ? L"." : path;
}

// What a call that writes a path into a buffer of the size it is given
// writes, however long: such calls answer the size they need, its end
// included, where the buffer is too small. Empty where it writes nothing.
template <typename Call> std::wstring whole_text(Call call)
{
    std::wstring text(MAX_PATH, L'\0');
    DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    if (length >= text.size()) {
        text.resize(length);
        length = call(text.data(), static_cast<DWORD>(text.size()));
    }
    text.resize(length < text.size() ? length : 0);
    return text;
}

// The system's own interpreter, cmd.exe in the system folder; empty when it
// cannot be known.
std::wstring system_interpreter()
{
    std::wstring folder = whole_text(
        [](wchar_t *buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
    return folder.empty() ? L"" : folder + L"\\cmd.exe";
}

// The interpreter: the one that ComSpec names, where that is a whole path
// to a file, of any length, else cmd.exe in the system folder; empty when
// neither can be known. A bare name would be looked up in the current
// folder first, which holds the user's data and may hold a program of that
// name. The path is made whole as Windows reads it (forward slashes, "."
// and "..", trailing blanks and dots): the interpreter, given its own path
// as the tool's first word, would otherwise find no folder of it. A path
// that the system cannot even look up, for a reason other than that
// nothing is there (too long for it, say), is kept: its start then fails
// with the system's own words for each line, never passed over.
std::wstring interpreter()
{
    std::wstring path = whole_text([](wchar_t *buffer, DWORD size) {
        return GetEnvironmentVariableW(L"ComSpec", buffer, size);
    });
    if (!path.empty() && is_whole_path(path.c_str())) {
        std::wstring whole = whole_text([&](wchar_t *buffer, DWORD size) {
            return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
        });
        DWORD attributes =
            whole.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(whole.c_str());
        DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return whole;
        if (!whole.empty() && error != 0 && error != ERROR_FILE_NOT_FOUND &&
            error != ERROR_PATH_NOT_FOUND)
            return whole;
    }
    return system_interpreter();
}

// The interpreter of the run, looked up once.
const std::wstring &the_interpreter()
{
    static const std::wstring program = interpreter();
    return program;
}

// The job that every interpreter runs in: closed by the system when the
// tool ends, killed or not, and every interpreter in it with it, so that
// none goes on renaming after the tool is gone. The tool joins it too, so
// that each interpreter is in it from its first instant: a kill between
// its start and its joining would leave it outside. Where the tool cannot
// join (a system without nested jobs, in a job of its own), each
// interpreter is put in as it starts. Null where the system refuses a job;
// the interpreters then run outside it.
struct Job {
    HANDLE handle;
    // The tool is in it, and so every interpreter it starts.
    bool joined;
};

Job interpreters_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return {nullptr, false};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        CloseHandle(job);
        return {nullptr, false};
    }
    return {job, AssignProcessToJobObject(job, GetCurrentProcess()) != 0};
}

// The standard handles, which every interpreter inherits: the interpreter
// writes its words where the tool's own go.
STARTUPINFOW interpreters_handles()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return startup;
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
    // Once a run: each is a call to the system, and under Wine to its
    // server, which a line would otherwise pay for.
    static const Job job = interpreters_job();
    static STARTUPINFOW startup = interpreters_handles();
    if (program.empty())
        return {false, ERROR_FILE_NOT_FOUND};
    std::wstring command = L"\"" + program + L"\" /d /c ";
    for (const char *c = line; *c != '\0'; ++c)
        command += static_cast<wchar_t>(static_cast<unsigned char>(*c));

    // In the tool's job from its first instant; where the tool could not
    // join it, suspended until it is surely in the job, so that it renames
    // nothing outside.
    bool put_in = job.handle != nullptr && !job.joined;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                        put_in ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup,
                        &process))
        return {false, GetLastError()};
    if (put_in) {
        AssignProcessToJobObject(job.handle, process.hProcess);
        ResumeThread(process.hThread);
    }
    CloseHandle(process.hThread);
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code))
        code = GetLastError();
    CloseHandle(process.hProcess);
    return {true, code};
}

// A name of the tool's own (ASCII, in UTF-8), as the wide API takes it;
// empty where it cannot be made.
std::wstring wide_name(const char *name)
{
    wchar_t wide[64];
    return MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 64) > 0 ? wide : L"";
}

// The entry that NAME finds, spelt as the folder has it; empty where none
// does. In a folder that ignores case it may be spelt otherwise than NAME;
// in one that does not (Windows 10 has them, folder by folder), and under
// Wine, whose lookups ignore case where the Unix name is not found as
// written, NAME may find a twin of another spelling once its own entry is
// gone.
// FindFirstFileW needs the right to list the folder, which a folder that
// may be written but not listed withholds: there the name is looked up
// itself, which needs no such right, and its own spelling is not known.
std::wstring entry(const char *name)
{
    std::wstring wide = wide_name(name);
    if (wide.empty())
        return L"";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return found.cFileName;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return L"";
    return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? wide : L"";
}

bool exists(const char *name) { return !entry(name).empty(); }

// The command line that moves one file, for the interpreter.
char cmd[110];
// How many lines the interpreter ran, and of those how many it failed for
// no reason that the names show.
unsigned lines_run = 0, lines_unexplained = 0;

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

// msvcrt reads standard input in text mode, which turns CR LF into LF
// before the reader counts or decodes a byte: read as bytes, it is read as
// on every other system. Windows has no SIGPIPE.
void begin_run() { _setmode(_fileno(stdin), _O_BINARY); }

Here can_rename_here()
{
    std::wstring folder = current_folder();
    return !is_network_path(folder.c_str()) || interpreter_allows_network_folders()
               ? Here::can
               : Here::network_folder;
}

// The command interpreter's own ren refuses to replace a file and reports
// each failure in its own words, so the line goes to it exactly as the tool
// has always written it. Those words name no file, and an interpreter may
// answer 0 for a line that renamed nothing (Wine's, for a missing file), so
// the names are looked at before and after it. An old name that was not
// there is missing, whatever the interpreter made of the line.
Moved move_file(const char *from, const char *to)
{
    const std::wstring &program = the_interpreter();
    std::snprintf(cmd, sizeof cmd, "ren %s %s", from, to);
    Moved outcome = moved(Moved::refused);
    // The old file is the entry its name finds now: after the line, the old
    // name is still there only where it finds that same entry, not a twin
    // spelt otherwise.
    const std::wstring old_entry = entry(from);
    if (old_entry.empty()) {
        outcome.kind = Moved::old_missing;
        outcome.new_there = exists(to);
    }

    Outcome ran = run(program, cmd);
    auto wait = first_wait;
    int tried = 1;
    for (; !ran.started && !lasting(ran.code) && tried < tries; ++tried) {
        std::this_thread::sleep_for(wait);
        wait *= 2;
        ran = run(program, cmd);
    }

    std::string failed = "ren failed, status " + std::to_string(ran.code);
    std::string reason;
    if (outcome.kind == Moved::old_missing) {
        // Missing, whatever the line did.
    } else if (!ran.started) {
        std::string shown = show_name(::shown(program).c_str());
        reason = "the command interpreter " + shown + " did not start" +
                 (tried > 1 ? ", " + std::to_string(tried) + " tries" : "") + ": " +
                 words(ran.code, shown);
    } else if (entry(from) == old_entry) {
        if (exists(to))
            outcome.kind = Moved::new_taken;
        else
            reason = failed;
    } else if (!exists(to)) {
        reason = std::strerror(ENOENT);
    } else if (ran.code != 0) {
        reason = failed;
    } else {
        outcome.kind = Moved::moved;
    }
    if (ran.started) {
        ++lines_run;
        lines_unexplained += reason == failed;
    }
    static std::string said;
    said = reason;
    Moved answer = moved(outcome.kind, said.c_str());
    answer.new_there = outcome.new_there;
    return answer;
}

const char *spelt(const char *name)
{
    static std::string spelling;
    std::wstring found = entry(name);
    spelling = found.empty() ? name : shown(found);
    return spelling.c_str();
}

namespace {

// What a flush answers where the filesystem or share has no flush at all,
// or is on a medium that cannot be written: nothing to ask, and no failure.
bool no_flush_here(DWORD error)
{
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_WRITE_PROTECT;
}

// Flushes the file or folder NAME, opened with ACCESS and no more. Returns
// 0 or the error; OPENED says whether it could be opened at all.
DWORD flush(const wchar_t *name, DWORD access, DWORD flags, bool &opened)
{
    HANDLE handle =
        CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    opened = handle != INVALID_HANDLE_VALUE;
    if (!opened)
        return GetLastError();
    DWORD error = FlushFileBuffers(handle) ? 0 : GetLastError();
    CloseHandle(handle);
    return error;
}

// What a flush that ended with ERROR came to; its reason kept in SAID.
Flushed ended(DWORD error, std::string &said)
{
    if (error == 0 || no_flush_here(error))
        return flushed(Flushed::done);
    said = words(error);
    return flushed(Flushed::failed, said.c_str());
}

} // namespace

// A flush of the folder's handle writes its entries, and on NTFS, ReFS,
// FAT and exFAT ends in a flush of the drive's cache. Its page asks the
// right to write of the handle; on a folder that is the right to add a file
// (FILE_ADD_FILE, one bit with FILE_WRITE_DATA), which a rename into the
// folder needs as well, so a user who renamed there has it, where
// GENERIC_WRITE would ask the rights to add a folder and to write the
// folder's attributes besides, and GENERIC_READ to list it. Where even
// that is refused, the folder is held by another program that shares it
// with readers alone, or a folder has no flush of its own there, a file
// just renamed there is flushed instead.
Flushed flush_folder()
{
    static std::string said;
    bool opened;
    DWORD error = flush(L".", FILE_ADD_FILE, FILE_FLAG_BACKUP_SEMANTICS, opened);
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED)
        return ended(error, said);
    said = "the folder cannot be flushed: " + words(error);
    return flushed(Flushed::through_file, said.c_str());
}

// A file just renamed, opened to write (its flush writes the folder's log,
// or entry, with it), never through a link; one that cannot be opened now,
// held by another program without sharing, say, or whose flush is refused
// as the folder's was, is passed over.
Flushed flush_file(const char *name)
{
    std::wstring wide = wide_name(name);
    bool opened = !wide.empty();
    DWORD error = opened ? flush(wide.c_str(), FILE_WRITE_DATA,
                                 FILE_FLAG_OPEN_REPARSE_POINT, opened)
                         : 0;
    static std::string said;
    return !opened || error == ERROR_ACCESS_DENIED ? flushed(Flushed::skipped)
                                                   : ended(error, said);
}

const char *folder_name()
{
    static std::string name;
    name = shown(current_folder());
    return name.c_str();
}

namespace {

// Whether the paths A and B name one file, known by the volume and the
// file's index on it rather than by their spelling (\\?\, \\.\, a short
// name, another case); by their spelling where either cannot be opened.
bool same_file(const std::wstring &a, const std::wstring &b)
{
    if (CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL)
        return true;
    BY_HANDLE_FILE_INFORMATION files[2];
    const std::wstring *paths[] = {&a, &b};
    for (int at = 0; at < 2; ++at) {
        HANDLE file = CreateFileW(
            paths[at]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        bool known = GetFileInformationByHandle(file, &files[at]) != 0;
        CloseHandle(file);
        if (!known)
            return false;
    }
    return files[0].dwVolumeSerialNumber == files[1].dwVolumeSerialNumber &&
           files[0].nFileIndexHigh == files[1].nFileIndexHigh &&
           files[0].nFileIndexLow == files[1].nFileIndexLow;
}

} // namespace

// A ComSpec of a program that is no command interpreter fails every line
// so. The system's own cmd.exe, however ComSpec spells it, is never the
// likely fault: each line's failure stands alone.
const char *unfit_interpreter()
{
    bool unfit = lines_run > 0 && lines_unexplained == lines_run &&
                 !same_file(the_interpreter(), system_interpreter());
    static std::string name;
    name = unfit ? shown(the_interpreter()) : "";
    return name.c_str();
}

// A console that Windows made for this run alone, as for a program started
// from Explorer, closes the moment the run ends, and its messages with it:
// only there, the console is where the number came from and its window is
// on the screen. A pseudo console, which a program that drives the tool
// makes (ConPTY), has no window that shows: nobody there would press Enter.
bool console_closes_with_run()
{
    DWORD attached[2];
    DWORD mode = 0;
    HWND window = GetConsoleWindow();
    return GetConsoleProcessList(attached, 2) == 1 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) && window != nullptr &&
           IsWindowVisible(window);
}

void wait_for_enter()
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // What was typed before this is no answer to it.
    FlushConsoleInputBuffer(in);
    wchar_t typed;
    DWORD read = 0;
    while (ReadConsoleW(in, &typed, 1, &read, nullptr) && read == 1 && typed != L'\r' &&
           typed != L'\n') {
    }
}

// Written at once: the C library writes an unbuffered stream a byte at a
// time, and Wine's console draws each byte on its own. A console is given
// UTF-16 (WriteConsoleW), which shows every script whatever its code page;
// a file or a pipe, UTF-8. Its lines end as Windows' do. A console is
// known by its type, a character device, and by WriteConsoleW taking the
// text: GetConsoleMode asks for the right to read, which a handle opened on
// CON or CONOUT$ for writing alone (2>CON) lacks, where WriteConsoleW asks
// only the right to write, by Microsoft's documentation. A character
// device that is no console (NUL, a serial port) refuses it, and is given
// the bytes.
void to_standard_error(const char *message_text, std::size_t length)
{
    std::string text(message_text, length - 1);
    text += "\r\n";
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (GetFileType(out) == FILE_TYPE_CHAR) {
        int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
        std::wstring shown_text(static_cast<size_t>(wide > 0 ? wide : 0), L'\0');
        if (wide > 0 &&
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                shown_text.data(), wide) == wide &&
            WriteConsoleW(out, shown_text.data(), static_cast<DWORD>(wide), &written,
                          nullptr))
            return;
    }
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

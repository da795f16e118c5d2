// The run's rules, written once for every system: what each move's outcome
// means and how it is told, the files moved last, the one flush at the end
// and the rule for a flush through a file, and the messages. What differs
// between systems is behind src/system.h.
#include "run.h"
#include "system.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the run has seen of its folder so far.
struct Seen {
    // The new names of the last files moved, the newest at
    // moved[(count - 1) % recent]: a flush through a file takes the newest
    // of them that opens, and the run's memory does not grow with it. The
    // names are the run's own, short enough.
    static constexpr unsigned recent = 8;
    char moved[recent][64] = {};
    unsigned count = 0;
    // A line found its old name, or may have.
    bool old_name = false;
    // Every new name of a line whose old name was missing was there.
    bool missing_ones_moved = true;
} seen;

// The new name of the file moved BACK moves before the last (0: the last),
// of the last few; null if none.
const char *moved_before(unsigned back)
{
    return back < seen.count && back < Seen::recent
               ? seen.moved[(seen.count - 1 - back) % Seen::recent]
               : nullptr;
}

// Room for SIZE bytes in the memory that TEXT points to, of CAPACITY bytes,
// grown as needed and kept for the run: the run's texts are made in it
// without the C++ library, which the POSIX build does without. False where
// there is no memory for it.
bool room(char *&text, std::size_t &capacity, std::size_t size)
{
    if (size <= capacity)
        return true;
    char *grown = static_cast<char *>(std::realloc(text, size));
    if (grown == nullptr)
        return false;
    text = grown;
    capacity = size;
    return true;
}

// The length of the UTF-8 character at TEXT that the shell would print as
// it is, or 0 for a byte that is no such character's start: a control
// character (C0, DEL, C1), a line or paragraph separator (U+2028, U+2029),
// which some terminals and viewers take for a new line, or bytes that are
// not UTF-8.
std::size_t printable(const unsigned char *text)
{
    unsigned char c = text[0];
    if (c >= 0x20 && c < 0x7f)
        return 1;
    // Each leading byte: how many bytes follow, and the range the first of
    // them must lie in (which keeps out overlong forms and surrogates).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf)
        length = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    } else
        return 0;
    if (text[1] < low || text[1] > high)
        return 0;
    for (std::size_t at = 2; at < length; ++at)
        if (text[at] < 0x80 || text[at] > 0xbf)
            return 0;
    // U+0080 to U+009F are control characters too: 0x9b starts an escape
    // sequence on some terminals.
    if (c == 0xc2 && text[1] < 0xa0)
        return 0;
    if (c == 0xe2 && text[1] == 0x80 && (text[2] == 0xa8 || text[2] == 0xa9))
        return 0;
    return length;
}

} // namespace

namespace {

// TEXT into OUT, which the caller knows it fits: done for every rename,
// where snprintf would cost more instructions than the rest of the run's
// own work.
template <std::size_t size> void copy_text(char (&out)[size], const char *text)
{
    std::size_t length = strnlen(text, size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// A failed rename's line: "cannot rename 'FROM' to 'TO': ", then what
// FORMAT makes, as printf would.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void cannot_rename(const char *from, const char *to, const char *format, ...)
{
    static char *why = nullptr;
    static std::size_t capacity = 0;
    std::va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    bool made = length >= 0 && room(why, capacity, static_cast<std::size_t>(length) + 1);
    if (made)
        std::vsnprintf(why, capacity, format, again);
    va_end(again);
    va_end(args);
    message("cannot rename '%s' to '%s': %s", from, to, made ? why : "\u2026");
}

// The new names taken by a file that may be the old one under a second
// name, met before the run knew whether this filesystem makes links: only
// where it does can a run before have left one so, and only then is the
// hint given. Told as soon as the run knows, or at the end of the moves.
// The names are the run's own, short enough.
struct Held {
    static constexpr unsigned most = 8;
    struct {
        char from[64], to[64];
    } taken[most];
    unsigned count = 0;
} held;

// The refusal of a taken new name; where ONE_FILE, with the hint that the
// two may be one file, by the names the folder shows: never removed on a
// guess, the user can compare the two.
void tell_taken(const char *from, const char *to, bool one_file)
{
    if (!one_file) {
        cannot_rename(from, to, "%s", std::strerror(EEXIST));
        return;
    }
    // A folder's entry is a name of 255 bytes at most.
    char old_name[256], new_name[256];
    copy_text(old_name, spelt(from));
    copy_text(new_name, spelt(to));
    cannot_rename(from, to,
                  "%s; if a run was cut short here, '%s' and '%s' may be one file under "
                  "two names, which this filesystem cannot show: if both hold the same "
                  "data, remove '%s'",
                  std::strerror(EEXIST), old_name, new_name, old_name);
}

// The held names told, once LINKS says whether the filesystem makes links.
void tell_held(Links links)
{
    for (unsigned at = 0; at < held.count; ++at)
        tell_taken(held.taken[at].from, held.taken[at].to, links == Links::made);
    held.count = 0;
}

} // namespace

Moved moved(Moved::Kind kind, const char *reason)
{
    Moved made;
    made.kind = kind;
    made.reason = reason;
    return made;
}

Flushed flushed(Flushed::Kind kind, const char *reason)
{
    Flushed made;
    made.kind = kind;
    made.reason = reason;
    return made;
}

bool rename_file(const char *from, const char *to)
{
    Moved outcome = move_file(from, to);
    if (outcome.links != Links::unknown)
        tell_held(outcome.links);
    if (outcome.kind != Moved::old_missing)
        seen.old_name = true;
    else if (!outcome.new_there)
        seen.missing_ones_moved = false;
    const char *reason = outcome.reason;
    switch (outcome.kind) {
    case Moved::moved:
        copy_text(seen.moved[seen.count % Seen::recent], to);
        ++seen.count;
        return true;
    case Moved::old_missing:
        cannot_rename(from, to, "%s", std::strerror(ENOENT));
        break;
    case Moved::new_taken:
        if (outcome.may_be_one_file && outcome.links == Links::unknown &&
            held.count < Held::most) {
            copy_text(held.taken[held.count].from, from);
            copy_text(held.taken[held.count++].to, to);
            break;
        }
        tell_taken(from, to, outcome.may_be_one_file && outcome.links == Links::made);
        break;
    case Moved::refused:
        cannot_rename(from, to, "%s", reason);
        break;
    case Moved::link_undone:
        cannot_rename(from, to,
                      "'%s' was made, but '%s' cannot be removed: %s; '%s' was "
                      "removed again",
                      to, from, reason, to);
        break;
    case Moved::two_names:
        cannot_rename(
            from, to,
            "'%s' was made, but '%s' cannot be removed: %s; nor can '%s': %s. The "
            "two are one file: remove '%s' to finish the move, or '%s' to undo it",
            to, from, reason, to, outcome.undo_reason, from, to);
        break;
    case Moved::cut_short:
        cannot_rename(
            from, to,
            "'%s' cannot be removed: %s. The two are one file, as a run cut short "
            "leaves them: remove '%s' to finish the move, or '%s' to undo it",
            from, reason, from, to);
        break;
    case Moved::one_file_unsure:
        cannot_rename(
            from, to,
            "%s; the two are one file, and the system cannot tell whether either "
            "name is a mount: if neither is, remove '%s' to finish the move",
            std::strerror(EEXIST), from);
        break;
    }
    return false;
}

bool rename_pair(int number, const char *from_in, const char *from_out)
{
    char to[32];
    std::snprintf(to, sizeof to, ".%d.in", number);
    bool ok = rename_file(from_in, to);
    std::snprintf(to, sizeof to, ".%d.out", number);
    ok &= rename_file(from_out, to);
    return ok;
}

void tell_held_back() { tell_held(Links::unknown); }

bool flush_renames()
{
    Flushed folder = flush_folder();
    if (folder.kind == Flushed::failed) {
        message("cannot write the renames in %s to disk: %s", show_name(folder_name()),
                folder.reason);
        return false;
    }
    if (folder.kind == Flushed::done)
        return true;
    // The folder needs a file: the newest moved that can be opened now,
    // whichever filesystem or system it is on.
    for (unsigned back = 0; moved_before(back) != nullptr; ++back) {
        Flushed file = flush_file(moved_before(back));
        if (file.kind == Flushed::done)
            return true;
        if (file.kind == Flushed::failed) {
            message("cannot write the renames in %s to disk: %s",
                    show_name(folder_name()), file.reason);
            return false;
        }
    }
    // Nothing renamed, nothing to confirm.
    if (seen.count == 0)
        return true;
    message("the renames in %s were made, but cannot be confirmed on disk: %s",
            show_name(folder_name()), folder.reason);
    return false;
}

void tell_what_was_found()
{
    if (!seen.old_name && seen.missing_ones_moved)
        message("%s is renumbered already: none of the files to rename is there, and "
                "every new name is",
                show_name(folder_name()));
    else if (!seen.old_name)
        message("none of the files to rename is in %s: is it the folder of the test "
                "data?",
                show_name(folder_name()));
}

// Each byte takes four characters at most (\xHH), and the quotes and the
// end three more.
const char *show_name(const char *name)
{
    static char *shown = nullptr;
    static std::size_t capacity = 0;
    if (!room(shown, capacity, 4 * std::strlen(name) + 4))
        return "\u2026";
    const auto *text = reinterpret_cast<const unsigned char *>(name);
    bool plain = true;
    for (std::size_t at = 0, length; text[at] != '\0' && plain; at += length)
        plain = (length = printable(text + at)) > 0;
    if (plain) {
        std::sprintf(shown, "'%s'", name);
        return shown;
    }
    char *out = shown + std::sprintf(shown, "$'");
    for (std::size_t at = 0; text[at] != '\0';) {
        std::size_t length = printable(text + at);
        unsigned char c = text[at];
        if (length == 1 && (c == '\'' || c == '\\')) {
            out += std::sprintf(out, "\\%c", c);
        } else if (length > 0) {
            out += std::sprintf(out, "%.*s", static_cast<int>(length), name + at);
        } else if (c == 0xc2 && text[at + 1] >= 0x80 && text[at + 1] < 0xa0) {
            out += std::sprintf(out, "\\u%04x", text[at + 1]);
            length = 2;
        } else if (c == 0xe2 && text[at + 1] == 0x80 &&
                   (text[at + 2] == 0xa8 || text[at + 2] == 0xa9)) {
            out += std::sprintf(out, "\\u%04x", 0x2000 + text[at + 2] - 0x80);
            length = 3;
        } else {
            const char *named = c == '\n'   ? "\\n"
                                : c == '\t' ? "\\t"
                                : c == '\r' ? "\\r"
                                            : nullptr;
            if (named != nullptr)
                out += std::sprintf(out, "%s", named);
            else
                out += std::sprintf(out, "\\x%02x", c);
            length = 1;
        }
        at += length;
    }
    std::sprintf(out, "'");
    return shown;
}

bool can_rename()
{
    switch (can_rename_here()) {
    case Here::can:
        return true;
    case Here::network_folder:
        message("the command interpreter cannot work in the network folder %s: map it to "
                "a drive letter (pushd, net use) and run there",
                show_name(folder_name()));
        break;
    }
    return false;
}

int end_run(int status)
{
    const char *interpreter = unfit_interpreter();
    if (*interpreter != '\0')
        message("the command interpreter %s failed every line it ran, for no reason the "
                "names show: is it a command interpreter?",
                show_name(interpreter));
    if (status != 0 && console_closes_with_run()) {
        message("the run failed (status %d): press Enter to close this window", status);
        wait_for_enter();
    }
    return status;
}

// Made whole, then written at once: a kill never leaves half a message.
void message(const char *format, ...)
{
    char text[4096];
    std::va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int length = std::snprintf(text, sizeof text, "renumber: ");
    int total =
        length + std::vsnprintf(text + length, sizeof text - length, format, args);
    char *out = text;
    if (total + 1 >= static_cast<int>(sizeof text)) {
        out = static_cast<char *>(std::malloc(total + 2));
        if (out != nullptr) {
            std::memcpy(out, text, length);
            std::vsnprintf(out + length, total - length + 1, format, again);
        } else {
            out = text;
            total = sizeof text - 2;
        }
    }
    out[total] = '\n';
    to_standard_error(out, static_cast<std::size_t>(total) + 1);
    if (out != text)
        std::free(out);
    va_end(again);
    va_end(args);
}

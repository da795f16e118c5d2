#pragma once

#include <cstddef>

// What the run asks of the system it runs on: the narrow interface that
// src/run.cpp, the run's rules, is written against. One side implements it
// for each system, chosen by CMake: src/ren_posix.cpp with
// src/flush_posix.cpp, or src/ren_windows.cpp. Texts are the system's words
// and names, whole however long, in memory the side keeps: each is good
// until the next call of the same function. The POSIX build needs no C++
// library at run time, only the C library.

// Sets up the process before it reads anything: standard input read as the
// bytes it holds, on every system alike, and a reader of the messages that
// goes away never stopping the run.
void begin_run();

// Whether any file can be moved in the current directory at all, asked
// before the first: it can; or it is a network folder without a drive
// letter, where the command interpreter cannot work.
enum class Here { can, network_folder };
Here can_rename_here();

// What this run has seen of hard links on its folder's filesystem: none
// made yet, and none refused as missing (unknown); one made; or none to be
// had, or none to be made by this run (the atomic rename, or a system
// without them).
enum class Links { unknown, made, none };

// What became of one move.
struct Moved {
    enum Kind {
        // The file that had the old name has the new one.
        moved,
        // No file had the old name; new_there says whether the new one is
        // there, as a run before this one leaves it.
        old_missing,
        // Another file has the new name, and was left as it is;
        // may_be_one_file says whether it may be the old file under a
        // second name that this filesystem cannot show as one, where a run
        // that links was cut short.
        new_taken,
        // The system refused the move, for the reason given.
        refused,
        // The new name was made, but the old one could not be removed, for
        // the reason given; the new name was removed again.
        link_undone,
        // The same, and the new name could not be removed either, for
        // undo_reason: both names are left on one file.
        two_names,
        // Both names were one file, as a run cut short leaves them, and the
        // old one could not be removed, for the reason given.
        cut_short,
        // Both names are one file, and the system cannot tell whether
        // either is a mount: neither is removed.
        one_file_unsure,
    };
    Kind kind;
    bool new_there = false;
    bool may_be_one_file = false;
    Links links = Links::none;
    const char *reason = "";
    const char *undo_reason = "";
};

// Moves the file FROM in the current directory to the name TO there, never
// replacing a file that already has the name TO.
Moved move_file(const char *from, const char *to);

// An answer of that kind, with that reason (src/run.cpp).
Moved moved(Moved::Kind kind, const char *reason = "");

// NAME as the current folder spells it, on a filesystem that ignores case;
// NAME itself where no entry is found.
const char *spelt(const char *name);

// What became of a flush.
struct Flushed {
    enum Kind {
        // Written to disk, or there is no flush of that kind here at all.
        done,
        // The folder: it cannot be flushed itself, or not alone (a share),
        // and a file renamed in it must be; reason says why, for the
        // message where none can.
        through_file,
        // A file: it cannot be opened now (gone, held), or is none to open
        // (a link, a folder, a device, a FIFO).
        skipped,
        // The system could not write it, for the reason given.
        failed,
    };
    Kind kind;
    const char *reason = "";
};

// An answer of that kind, with that reason (src/run.cpp).
Flushed flushed(Flushed::Kind kind, const char *reason = "");

// Asks the system to write the renames made in the current directory to the
// disk.
Flushed flush_folder();

// Writes the renames in the current directory to the disk through the file
// NAME, renamed there by this run, by each rule of its filesystem.
Flushed flush_file(const char *name);

// The current directory's path, as the system spells it, in UTF-8, whole
// however long; "." where the system cannot give it.
const char *folder_name();

// Writes TEXT, LENGTH bytes of one whole message in UTF-8 that ends in a
// newline, to standard error at once; a message that cannot be written is
// lost.
void to_standard_error(const char *text, std::size_t length);

// The command interpreter, as the system spells its path, where it failed
// every line it ran for no reason the names show and is not the system's
// own: most likely no command interpreter at all. Empty where none did.
const char *unfit_interpreter();

// Whether the run's console closes with it, and its messages with it,
// where nobody can read them unless the run waits: a window of its own
// that shows, made for it as for a program started from Explorer, whose
// input is that console.
bool console_closes_with_run();

// Waits for the user to press Enter at the console, ignoring what was
// typed before.
void wait_for_enter();

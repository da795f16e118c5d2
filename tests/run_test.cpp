// The run's rules (src/run.cpp) against a system of the test's own, whose
// every answer the case sets: how names are shown, what each outcome of a
// move says and counts for, and the one rule for a flush through a file.
// Each case runs the rules in a process of its own (a death test), as the
// run's state is the process's.
#include "run.h"
#include "system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What the system answers, as a case sets it, and what it was asked.
Moved::Kind move_answer = Moved::moved;
bool new_there = false;
// Where set, the answers to the moves, in turn, in place of the above.
std::vector<Moved> move_answers;
Flushed::Kind folder_answer = Flushed::done;
std::vector<Flushed::Kind> file_answers; // for each file asked, in turn
std::string asked;                       // the files flushed, in turn
std::string moves;                       // the moves asked for, in turn
Here here = Here::can;
std::string folder = "/data";
std::string interpreter;     // the one unfit_interpreter names
bool console_closes = false; // what console_closes_with_run answers

} // namespace

Here can_rename_here() { return here; }

Moved move_file(const char *from, const char *to)
{
    moves += std::string(from) + " " + to + "\n";
    if (!move_answers.empty()) {
        Moved answer = move_answers.front();
        move_answers.erase(move_answers.begin());
        return answer;
    }
    Moved answer = moved(move_answer, "the system's words");
    answer.new_there = new_there;
    answer.undo_reason = "the undo's words";
    return answer;
}

const char *spelt(const char *name)
{
    static std::string found;
    found = std::string(name) + "(spelt)";
    return found.c_str();
}

Flushed flush_folder() { return flushed(folder_answer, "the folder's reason"); }

Flushed flush_file(const char *name)
{
    asked += std::string(name) + " ";
    Flushed::Kind kind = file_answers.empty() ? Flushed::skipped : file_answers.front();
    if (!file_answers.empty())
        file_answers.erase(file_answers.begin());
    return flushed(kind, "the file's reason");
}

const char *folder_name() { return folder.c_str(); }

void to_standard_error(const char *text, std::size_t length)
{
    std::fwrite(text, 1, length, stderr);
}

const char *unfit_interpreter() { return interpreter.c_str(); }

bool console_closes_with_run() { return console_closes; }

void wait_for_enter() { std::fputs("(waited for Enter)\n", stderr); }

namespace {

TEST(ShowName, AsWrittenUnlessItHoldsWhatATerminalWouldTakeForControl)
{
    struct {
        const char *name, *shown;
    } cases[] = {
        {"/home/a b/task", "'/home/a b/task'"},
        {"/tmp/it's", "'/tmp/it's'"},
        {"/tmp/Zoë Тест 测试", "'/tmp/Zoë Тест 测试'"},
        {"/tmp/a\nrenumber: all files renamed",
         "$'/tmp/a\\nrenumber: all files renamed'"},
        {"/tmp/\x1b]0;owned\x07", "$'/tmp/\\x1b]0;owned\\x07'"},
        {"/tmp/tab\there", "$'/tmp/tab\\there'"},
        {"/tmp/\xc2\x9b"
         "31m",
         "$'/tmp/\\u009b31m'"},
        {"/tmp/latin1-\xe9t\xe9", "$'/tmp/latin1-\\xe9t\\xe9'"},
        {"/tmp/\xed\xa0\x80surrogate", "$'/tmp/\\xed\\xa0\\x80surrogate'"},
        {"/tmp/it's\n", "$'/tmp/it\\'s\\n'"},
        {"/tmp/back\\slash\x7f", "$'/tmp/back\\\\slash\\x7f'"},
        // The line and paragraph separators, which some take for new lines.
        {"/tmp/a\u2028b\u2029c", "$'/tmp/a\\u2028b\\u2029c'"},
        {"/tmp/\u2027\u2030", "'/tmp/\u2027\u2030'"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(show_name(c.name), c.shown) << c.name;
    // However long: a folder deeper than any buffer of the system's.
    std::string deep(70000, 'd'), escaped = deep;
    deep[35000] = '\n';
    escaped.replace(35000, 1, "\\n");
    EXPECT_EQ(show_name(std::string(70000, 'd').c_str()),
              "'" + std::string(70000, 'd') + "'");
    EXPECT_EQ(show_name(deep.c_str()), "$'" + escaped + "'");
}

// RUN, true where the rules answered as the case wants, runs in a child,
// whose messages are matched against SAID.
#define EXPECT_RUN(run, said)                                                            \
    EXPECT_EXIT(std::exit((run) ? 0 : 1), testing::ExitedWithCode(0), said)

TEST(Outcome, EachSaysWhatBecameOfTheFileByItsNames)
{
    struct {
        Moved::Kind kind;
        bool moved;
        const char *said;
    } cases[] = {
        {Moved::old_missing, false,
         "^renumber: cannot rename 'a' to '.1.a': No such file or directory\n$"},
        {Moved::new_taken, false,
         "^renumber: cannot rename 'a' to '.1.a': File exists\n$"},
        {Moved::refused, false,
         "^renumber: cannot rename 'a' to '.1.a': the system's words\n$"},
        {Moved::link_undone, false,
         "^renumber: cannot rename 'a' to '.1.a': '.1.a' was made, but 'a' cannot be "
         "removed: the system's words; '.1.a' was removed again\n$"},
        {Moved::two_names, false,
         "^renumber: cannot rename 'a' to '.1.a': '.1.a' was made, but 'a' cannot be "
         "removed: the system's words; nor can '.1.a': the undo's words. The two are one "
         "file: remove 'a' to finish the move, or '.1.a' to undo it\n$"},
        {Moved::cut_short, false,
         "^renumber: cannot rename 'a' to '.1.a': 'a' cannot be removed: the system's "
         "words. The two are one file, as a run cut short leaves them: remove 'a' to "
         "finish the move, or '.1.a' to undo it\n$"},
        {Moved::one_file_unsure, false,
         "^renumber: cannot rename 'a' to '.1.a': File exists; the two are one file, and "
         "the system cannot tell whether either name is a mount: if neither is, remove "
         "'a' to finish the move\n$"},
        {Moved::moved, true, "^$"},
    };
    for (const auto &c : cases) {
        move_answer = c.kind;
        EXPECT_RUN(rename_file("a", ".1.a") == c.moved, c.said);
    }
}

// A new name taken by a file that may be the old one, where LINKS is what
// the run knew of links then.
Moved maybe_one_file(Links links)
{
    Moved answer = moved(Moved::new_taken);
    answer.may_be_one_file = true;
    answer.links = links;
    return answer;
}

Moved with_links(Moved::Kind kind, Links links)
{
    Moved answer = moved(kind);
    answer.links = links;
    return answer;
}

// Three moves, answered in turn, then the end of the moves.
bool moved_three(std::vector<Moved> answers)
{
    move_answers = std::move(answers);
    bool first = rename_file("a", ".1.a");
    rename_file("b", ".2.b");
    rename_file("c", ".3.c");
    tell_held_back();
    return !first;
}

TEST(Outcome, TheHintThatTwoNamesMayBeOneFileOnlyOnceTheFilesystemIsSeenToMakeLinks)
{
    const char *hint = "renumber: cannot rename 'a' to '.1.a': File exists; if a run was "
                       "cut short here, 'a\\(spelt\\)' and '.1.a\\(spelt\\)' may be "
                       "one file under two names, which this filesystem cannot show: if "
                       "both hold the same data, remove 'a\\(spelt\\)'\n";
    const char *plain = "renumber: cannot rename 'a' to '.1.a': File exists\n";
    const char *missing = "renumber: cannot rename 'b' to '.2.b': No such file or "
                          "directory\n";
    // Links made before, or by the next move: the hint, told before what
    // the move that showed it says.
    EXPECT_RUN(
        moved_three({maybe_one_file(Links::made), with_links(Moved::moved, Links::made),
                     with_links(Moved::moved, Links::made)}),
        std::string("^") + hint + "$");
    EXPECT_RUN(moved_three({maybe_one_file(Links::unknown),
                            with_links(Moved::old_missing, Links::unknown),
                            with_links(Moved::moved, Links::made)}),
               std::string("^") + missing + hint + "$");
    // None to be had, seen then or later, or never known: no hint.
    EXPECT_RUN(
        moved_three({maybe_one_file(Links::none), with_links(Moved::moved, Links::none),
                     with_links(Moved::moved, Links::none)}),
        std::string("^") + plain + "$");
    EXPECT_RUN(moved_three({maybe_one_file(Links::unknown),
                            with_links(Moved::moved, Links::none),
                            with_links(Moved::moved, Links::made)}),
               std::string("^") + plain + "$");
    EXPECT_RUN(moved_three({maybe_one_file(Links::unknown),
                            with_links(Moved::old_missing, Links::unknown),
                            with_links(Moved::moved, Links::unknown)}),
               std::string("^") + missing + plain + "$");
}

// Two pairs renamed, the second under the largest number there is; the
// moves asked for, said.
bool renamed_first_and_last()
{
    move_answer = Moved::moved;
    bool ok = rename_pair(1, "sample.in", "sample.out") &&
              rename_pair(2147483647, "test2147483645.in", "test2147483645.out");
    std::fputs(moves.c_str(), stderr);
    return ok;
}

TEST(Pair, TheInputFileThenTheOutputFileUnderOneNumberUpToTheLargest)
{
    EXPECT_RUN(renamed_first_and_last(),
               "^sample.in .1.in\nsample.out .1.out\ntest2147483645.in .2147483647.in\n"
               "test2147483645.out .2147483647.out\n$");
}

TEST(Outcome, AReasonOfAnyLengthIsSaidWhole)
{
    std::string reason(3000, 'r');
    reason += "\xe6\xb5\x8b";
    EXPECT_RUN((move_answers = {moved(Moved::refused, reason.c_str())},
                !rename_file("a", ".1.a")),
               "^renumber: cannot rename 'a' to '.1.a': r{3000}\xe6\xb5\x8b\n$");
}

TEST(Outcome, AFolderWithNoOldNameIsRenumberedAlreadyOnlyWhereEveryNewNameIsThere)
{
    move_answer = Moved::old_missing;
    new_there = true;
    EXPECT_RUN(
        (rename_file("a", ".1.a"), rename_file("b", ".2.b"), tell_what_was_found(), true),
        "renumber: '/data' is renumbered already: none of the files to rename is "
        "there, and every new name is\n$");
    new_there = false;
    EXPECT_RUN((rename_file("a", ".1.a"), tell_what_was_found(), true),
               "renumber: none of the files to rename is in '/data': is it the folder of "
               "the test data\\?\n$");
    move_answer = Moved::refused;
    EXPECT_RUN((rename_file("a", ".1.a"), tell_what_was_found(), true),
               "^renumber: cannot rename 'a' to '.1.a': the system's words\n$");
}

TEST(Folder, ANetworkFolderWithoutADriveLetterIsSaidAsMessagesShowFolders)
{
    EXPECT_RUN(can_rename(), "^$");
    here = Here::network_folder;
    folder = "\\\\server\\it's";
    EXPECT_RUN(
        !can_rename(),
        "^renumber: the command interpreter cannot work in the network folder "
        "'\\\\\\\\server\\\\it's': map it to a drive letter \\(pushd, net use\\) and "
        "run there\n$");
    folder = "\\\\server\\a\nb";
    EXPECT_RUN(!can_rename(),
               "network folder \\$'\\\\\\\\\\\\\\\\server\\\\\\\\a\\\\nb':");
    here = Here::can;
    folder = "/data";
}

TEST(End, AnUnfitInterpreterIsNamedAndAWindowThatClosesWaitsOnlyForAFailedRun)
{
    EXPECT_EQ(end_run(0), 0);
    interpreter = "C:\\tools\\hostname.exe";
    EXPECT_RUN(end_run(1) == 1,
               "^renumber: the command interpreter 'C:\\\\tools\\\\hostname.exe' failed "
               "every line it ran, for no reason the names show: is it a command "
               "interpreter\\?\n$");
    interpreter.clear();
    console_closes = true;
    EXPECT_RUN(end_run(0) == 0, "^$");
    EXPECT_RUN(end_run(2) == 2,
               "^renumber: the run failed \\(status 2\\): press Enter to "
               "close this window\n\\(waited for Enter\\)\n$");
    console_closes = false;
}

// Eight files moved, a.1 to a.8: the newest is a.8. Then the flush, whose
// answer is returned, and the files it asked for, said.
bool moved_eight_then_flushed()
{
    for (char name[] = "a.1"; name[2] <= '8'; ++name[2])
        rename_file("old", name);
    bool flushed = flush_renames();
    std::fputs(asked.c_str(), stderr);
    return flushed;
}

TEST(Flush, ThroughTheNewestFileThatOpensWhereTheFolderCannotBe)
{
    move_answer = Moved::moved;
    folder_answer = Flushed::through_file;
    file_answers = {Flushed::skipped, Flushed::skipped, Flushed::done};
    EXPECT_RUN(moved_eight_then_flushed(), "^a.8 a.7 a.6 $");
    // None opens: the renames are made, but not confirmed.
    file_answers = {};
    EXPECT_RUN(!moved_eight_then_flushed(),
               "^renumber: the renames in '/data' were made, but cannot be confirmed on "
               "disk: the folder's reason\na.8 a.7 a.6 a.5 a.4 a.3 a.2 a.1 $");
    // One that opens and fails to flush fails the run, with its reason.
    file_answers = {Flushed::skipped, Flushed::failed};
    EXPECT_RUN(!moved_eight_then_flushed(),
               "^renumber: cannot write the renames in '/data' to disk: the file's "
               "reason\na.8 a.7 $");
    // Nothing renamed: nothing to confirm.
    EXPECT_RUN(flush_renames(), "^$");
}

TEST(Flush, TheFolderItselfDecidesWhereItCan)
{
    move_answer = Moved::moved;
    folder_answer = Flushed::done;
    EXPECT_RUN(moved_eight_then_flushed(), "^$");
    folder_answer = Flushed::failed;
    EXPECT_RUN(!moved_eight_then_flushed(),
               "^renumber: cannot write the renames in '/data' to disk: the folder's "
               "reason\n$");
}

} // namespace

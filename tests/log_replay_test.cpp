// The replay program of the crash-state suite, run on logs made here in the
// driver's format: a wrong replay would pass or fail every crash state it
// makes, whatever the tool did.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t sector = 512;
enum : std::uint64_t { flush = 1, fua = 2, discard = 4 };

struct Logged {
    std::uint64_t sector, flags;
    std::string data; // whole sectors
};

void put(std::string &out, std::uint64_t value, int size)
{
    for (int i = 0; i < size; i++)
        out += static_cast<char>(value >> (8 * i) & 0xff);
}

// A log in the driver's layout: super block, then per entry one sector of
// header and the data's sectors. A discard's data gives only its length.
std::string log_of(const std::vector<Logged> &entries,
                   std::uint64_t magic = 0x6a736677736872)
{
    std::string out;
    put(out, magic, 8);
    put(out, 1, 8);
    put(out, entries.size(), 8);
    put(out, sector, 4);
    out.resize(sector);
    for (const Logged &entry : entries) {
        std::string header;
        put(header, entry.sector, 8);
        put(header, entry.data.size() / sector, 8);
        put(header, entry.flags, 8);
        put(header, 0, 8);
        header.resize(sector);
        out += header;
        if (!(entry.flags & discard))
            out += entry.data;
    }
    return out;
}

// The sector the guest writes as the mark NAME.
std::string mark(const std::string &name)
{
    std::string data = "renumber-log-mark " + name + "\n";
    data.resize(sector);
    return data;
}

std::string sectors(char letter, int count)
{
    return std::string(count * sector, letter);
}

// Each case has its own folder, with the log and a disk of eight sectors of
// '.'.
class LogReplay : public testing::Test {
  protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "log_replay.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::ofstream(folder / "disk") << sectors('.', 8);
    }

    void TearDown() override { fs::remove_all(folder); }

    void write_log(const std::string &bytes) { std::ofstream(folder / "log") << bytes; }

    // The program's status and standard output, given the arguments after
    // the log.
    std::pair<int, std::string> replay(const std::string &arguments = "")
    {
        std::string command = std::string(LOG_REPLAY) + " " + (folder / "log").string() +
                              " " + arguments + " 2>" + (folder / "errors").string();
        FILE *out = popen(command.c_str(), "r");
        std::string text;
        std::array<char, 256> chunk;
        size_t got;
        while ((got = fread(chunk.data(), 1, chunk.size(), out)) > 0)
            text.append(chunk.data(), got);
        int status = pclose(out);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    std::string replay_onto(const std::string &arguments)
    {
        auto [status, out] = replay((folder / "disk").string() + " " + arguments);
        EXPECT_EQ(status, 0) << file("errors");
        return out;
    }

    // The disk, one letter a sector.
    std::string disk()
    {
        std::string bytes = file("disk"), letters;
        for (size_t at = 0; at < bytes.size(); at += sector)
            letters += bytes[at] == '\0' ? '0' : bytes[at];
        return letters;
    }

    std::string file(const char *name)
    {
        std::ifstream in(folder / name);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path folder;
};

// A run's worth: a write, a mark, a flush, a FUA write, two writes that the
// next flush covers and a mark among them, a discard, that flush, and a
// write no flush covered. The marks are on a sector no write touches.
const std::vector<Logged> run = {
    {0, 0, sectors('a', 2)},   {3, 0, mark("started")},       {0, flush, ""},
    {4, fua, sectors('f', 1)}, {1, 0, sectors('b', 1)},       {2, 0, sectors('c', 1)},
    {3, 0, mark("middle")},    {5, discard, sectors('?', 2)}, {0, flush, ""},
    {7, 0, sectors('z', 1)},
};

TEST_F(LogReplay, ListsEachEntry)
{
    write_log(log_of(run));
    auto [status, out] = replay();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "0 write 0 2\n"
                   "1 mark 3 1 started\n"
                   "2 flush 0 0\n"
                   "3 write,fua 4 1\n"
                   "4 write 1 1\n"
                   "5 write 2 1\n"
                   "6 mark 3 1 middle\n"
                   "7 discard 5 2\n"
                   "8 flush 0 0\n"
                   "9 write 7 1\n");
}

TEST_F(LogReplay, WritesEveryEntryBeforeTheEnd)
{
    // A later write over an earlier one wins; a discard leaves zeros; a mark
    // leaves nothing.
    std::ofstream(folder / "disk") << sectors('.', 6) << sectors('x', 2);
    write_log(log_of(run));
    const std::pair<const char *, const char *> cases[] = {
        {"0", "......xx"}, {"2", "aa....xx"}, {"4", "aa..f.xx"},
        {"7", "abc.f.xx"}, {"8", "abc.f00x"}, {"10", "abc.f00z"},
    };
    for (auto [end, expected] : cases) {
        std::ofstream(folder / "disk") << sectors('.', 6) << sectors('x', 2);
        replay_onto(end);
        EXPECT_EQ(disk(), expected) << "up to entry " << end;
    }
}

TEST_F(LogReplay, WithASeedAddsSomeOfWhatTheNextFlushCovers)
{
    write_log(log_of(run));
    std::set<std::string> seen;
    for (int seed = 0; seed < 32; seed++) {
        std::ofstream(folder / "disk") << sectors('.', 8);
        std::string applied = replay_onto("4 " + std::to_string(seed));
        // Each try is the same again with the same seed.
        std::ofstream(folder / "disk") << sectors('.', 8);
        EXPECT_EQ(replay_onto("4 " + std::to_string(seed)), applied);
        std::string state = disk();
        seen.insert(state);
        // The entries before 4 always; of 4, 5 and 7 any; never the mark
        // among them, nor the write after the flush.
        EXPECT_EQ(state.substr(0, 1), "a");
        EXPECT_EQ(state[3], '.');
        EXPECT_EQ(state[4], 'f');
        EXPECT_EQ(state[7], '.');
        std::istringstream words(applied);
        std::string word;
        words >> word;
        EXPECT_EQ(word, "applied:");
        while (words >> word)
            EXPECT_TRUE(word == "4" || word == "5" || word == "7") << applied;
    }
    // Of the eight subsets of three writes, most turn up in 32 tries.
    EXPECT_GE(seen.size(), 6U);
}

TEST_F(LogReplay, WithASeedNeverKeepsWhatFollowsAFuaWriteLostNorAnOlderWriteOverANewer)
{
    // After a flush: a write, a FUA write, then a write and a write over the
    // first one, before the next flush.
    const std::vector<Logged> window = {
        {0, flush, ""},          {1, 0, sectors('b', 1)}, {3, fua, sectors('f', 1)},
        {2, 0, sectors('c', 1)}, {1, 0, sectors('d', 1)}, {0, flush, ""},
    };
    write_log(log_of(window));
    std::set<std::string> seen;
    for (int seed = 0; seed < 64; seed++) {
        std::ofstream(folder / "disk") << sectors('.', 4);
        std::string applied = replay_onto("1 " + std::to_string(seed));
        std::string state = disk();
        seen.insert(state);
        bool after_fua = state[2] == 'c' || applied.find(" 4") != std::string::npos;
        EXPECT_TRUE(!after_fua || state[3] == 'f') << state << ", " << applied;
        if (applied.find(" 4") != std::string::npos) {
            EXPECT_EQ(state[1], 'd') << state << ", " << applied;
        }
    }
    // The FUA write lost, and kept with what follows it, both turn up.
    EXPECT_TRUE(seen.count("....") + seen.count(".b..") > 0);
    EXPECT_TRUE(seen.count(".dcf") > 0);
}

TEST_F(LogReplay, RefusesWhatIsNoLogOrNoPoint)
{
    const std::pair<std::string, const char *> cases[] = {
        {log_of(run, 0x1234), "not a write log"},
        {log_of(run).substr(0, 3 * sector), "ends inside an entry"},
    };
    for (const auto &[bytes, reason] : cases) {
        write_log(bytes);
        EXPECT_EQ(replay().first, 1);
        EXPECT_NE(file("errors").find(reason), std::string::npos) << file("errors");
    }
    write_log(log_of(run));
    EXPECT_EQ(replay((folder / "disk").string() + " 11").first, 1);
    EXPECT_NE(file("errors").find("past the log's 10 entries"), std::string::npos);
    EXPECT_EQ(disk(), "........");
}

} // namespace

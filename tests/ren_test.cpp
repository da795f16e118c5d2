/*
 * Runs ren() on real command lines and compares its result and the folder's listing with what is
 * expected. The fixture makes a new folder the process's current one, so the relative names in a
 * line reach only files made for that case, and cases cannot share a process in parallel.
 */
#include "ren.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Each case works in a fresh temporary folder holding one file, "a".
class Ren : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "ren_test.XXXXXX").string();
        // mkdtemp writes the folder's real name over the X's, so pattern is the path to keep
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        home = fs::current_path();
        fs::current_path(folder);
        std::ofstream("a") << "a\n";
    }

    void TearDown() override
    {
        // Leave the folder before removing it, as it is still the process's current one.
        fs::current_path(home);
        fs::remove_all(folder);
    }

    // The names in the folder, sorted.
    static std::string names()
    {
        std::string all;
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator("."))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        for (const auto &name : found)
            all += name + " ";
        return all;
    }

    fs::path folder, home;
};

TEST_F(Ren, CarriesOutAWellFormedLine)
{
    char line[] = "ren a b";
    EXPECT_TRUE(ren(line));
    EXPECT_EQ(names(), "b ");
}

// A line of any other shape is refused with a message, and touches nothing.
TEST_P(Ren, RefusesALineOfAnyOtherShape)
{
    std::string line = GetParam();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ren(line.data()));
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("not of the form 'ren OLD NEW'"), std::string::npos)
        << message;
    EXPECT_EQ(names(), "a ");
}

// Two blanks do not count as one separator, so "ren  b" and "ren a  b" are refused, and "REN"
// shows that case matters.
INSTANTIATE_TEST_SUITE_P(Lines, Ren,
                         testing::Values("", "ren", "ren ", "ren a", "ren a ", "ren  b",
                                         "ren a b c", "ren a  b", "mv a b", "rename a b",
                                         "REN a b"));

} // namespace

/*
 * Checks is_whole_path() and is_network_path() against one table, in which each row gives a path
 * and both expected answers.
 */
#include "windows_paths.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Path {
    std::wstring path;
    bool whole;   // names one place, whatever the current folder
    bool network; // a folder the command interpreter cannot work in
};

// GoogleTest finds this through Path's namespace and names a failing case by its path.
void PrintTo(const Path &p, std::ostream *os) { *os << testing::PrintToString(p.path); }

class WindowsPaths : public testing::TestWithParam<Path> {};

TEST_P(WindowsPaths, TellsWholeAndNetworkPaths)
{
    const Path &p = GetParam();
    EXPECT_EQ(is_whole_path(p.path.c_str()), p.whole);
    EXPECT_EQ(is_network_path(p.path.c_str()), p.network);
}

const Path paths[] = {
    {L"C:\\Windows\\system32\\cmd.exe", true, false},
    {L"c:/tools/cmd.exe", true, false},
    {L"\\\\server\\share\\task", true, true},
    {L"//server/share/task", true, true},
    {L"\\\\?\\UNC\\server\\share\\task", true, true},
    {L"\\\\?\\unc\\server\\share", true, true},
    {L"\\\\.\\UNC\\server\\share", true, true},
    {L"\\\\?\\C:\\task", true, false},
    {L"\\\\?\\UNCLE\\task", true, false},
    {L"cmd.exe", false, false},
    {L".\\cmd.exe", false, false},
    {L"tools\\cmd.exe", false, false},
    {L"C:cmd.exe", false, false},
    {L"\\Windows\\cmd.exe", false, false},
    {L"1:\\cmd.exe", false, false},
    {L"\\\\", true, false},
    {L"\\\\\\server", true, false},
    {L"", false, false},
};

INSTANTIATE_TEST_SUITE_P(Paths, WindowsPaths, testing::ValuesIn(paths));

} // namespace

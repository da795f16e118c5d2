#include "last_index.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>

#include <sys/types.h>

#include <gtest/gtest.h>

namespace {

struct Case {
    std::string input;
    LastIndex::Status status;
    int value;
};

// Names a failing case by the start of its input.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << testing::PrintToString(c.input.substr(0, 40));
}

// The input stands in a stream of its own, so nothing after it can leak in.
std::FILE *stream(std::string &input)
{
    return input.empty() ? std::fopen("/dev/null", "r")
                         : fmemopen(input.data(), input.size(), "r");
}

class ReadLastIndex : public testing::TestWithParam<Case> {};

TEST_P(ReadLastIndex, ReadsWhatPercentDWouldOrRefuses)
{
    const Case &c = GetParam();
    std::string input = c.input;
    std::FILE *in = stream(input);
    ASSERT_NE(in, nullptr);
    LastIndex got = read_last_index(in, max_length);
    std::fclose(in);
    EXPECT_EQ(got.status, c.status);
    if (c.status == LastIndex::ok) {
        EXPECT_EQ(got.value, c.value);
    }
}

const std::string zeros(100000, '0');
// The UTF-8 byte order mark that Windows editors write first.
const std::string bom = "\xEF\xBB\xBF";

// TEXT in UTF-16, little-endian (Notepad's "Unicode", Windows PowerShell's
// redirection) or big-endian, after its byte order mark; a character past
// ASCII as \u.
std::string utf16(const std::u16string &text, bool big = false)
{
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// TEXT in little-endian UTF-16 without its byte order mark, as .NET's
// UnicodeEncoding writes it when asked for none; big-endian is utf16's,
// cut the same way.
std::string unmarked_utf16(const std::u16string &text) { return utf16(text).substr(2); }

const Case cases[] = {
    {"3", LastIndex::ok, 3},
    {"3\n", LastIndex::ok, 3},
    {"0", LastIndex::ok, 0},
    {"  3 word\n", LastIndex::ok, 3},
    {"\n\n\t\v\f\r 3", LastIndex::ok, 3},
    {"+3", LastIndex::ok, 3},
    {"-1", LastIndex::ok, -1},
    {"-0", LastIndex::ok, 0},
    {"12abc", LastIndex::ok, 12},
    {"7 8", LastIndex::ok, 7},
    {"2147483645", LastIndex::ok, max_last_index},
    {"-2147483648", LastIndex::ok, min_last_index},
    {zeros + "3", LastIndex::ok, 3},
    {"-" + zeros + "2147483648", LastIndex::ok, min_last_index},
    {std::string(100000, ' ') + "5", LastIndex::ok, 5},
    {std::string(max_length - 1, ' ') + "5", LastIndex::ok, 5},
    {std::string(max_length - 2, '0') + "-7", LastIndex::ok, 0},
    {"-" + std::string(max_length - 2, '0') + "7", LastIndex::ok, -7},
    {bom + "3\n", LastIndex::ok, 3},
    {bom + " \r\n-2", LastIndex::ok, -2},
    {bom + std::string(max_length - 1, ' ') + "5", LastIndex::ok, 5},
    {utf16(u"3\r\n"), LastIndex::ok, 3},
    {utf16(u"3\r\n", true), LastIndex::ok, 3},
    {utf16(u" \t-149 tests"), LastIndex::ok, -149},
    {utf16(u"2147483645"), LastIndex::ok, max_last_index},
    {utf16(u"12") + "\x33", LastIndex::ok, 12},
    {utf16(u"7\u0663"), LastIndex::ok, 7},
    {unmarked_utf16(u"12\r\n"), LastIndex::ok, 12},
    {unmarked_utf16(u" \t-149 tests"), LastIndex::ok, -149},
    {unmarked_utf16(u"7"), LastIndex::ok, 7},
    {std::string("\0"
                 "1",
                 2),
     LastIndex::ok, 1},
    {std::string("\0"
                 "1\0"
                 "2",
                 4),
     LastIndex::ok, 12},
    {std::string("3\0", 2), LastIndex::ok, 3},
    {utf16(std::u16string(max_length / 2 - 1, u' ') + u"5"), LastIndex::ok, 5},

    {"", LastIndex::no_number, 0},
    // A stray zero byte before the digits: no UTF-16, as the next byte shows.
    {std::string("\0"
                 "12\n",
                 4),
     LastIndex::no_number, 0},
    {" \n\t", LastIndex::no_number, 0},
    {"abc", LastIndex::no_number, 0},
    {"+", LastIndex::no_number, 0},
    {"-", LastIndex::no_number, 0},
    {"+-3", LastIndex::no_number, 0},
    {"- 3", LastIndex::no_number, 0},
    {"x3", LastIndex::no_number, 0},
    {std::string(1, '\0') + "3", LastIndex::ok, 3},
    {utf16(u" 42\r\n", true).substr(2), LastIndex::ok, 42},
    {std::string(2, '\0') + "3", LastIndex::no_number, 0},
    {bom, LastIndex::no_number, 0},
    {bom + bom + "3", LastIndex::no_number, 0},
    {" " + bom + "3", LastIndex::no_number, 0},
    {bom.substr(0, 2) + "3", LastIndex::no_number, 0},
    {bom.substr(0, 1) + "3", LastIndex::no_number, 0},
    {utf16(u""), LastIndex::no_number, 0},
    {utf16(u"\u0663"), LastIndex::no_number, 0},
    {utf16(u"\u30003"), LastIndex::no_number, 0},
    {utf16(u"\uFF13"), LastIndex::no_number, 0},
    {utf16(u"\u0133"), LastIndex::no_number, 0},
    {utf16(u"\u3300"), LastIndex::no_number, 0},
    {utf16(u"3", true).substr(1), LastIndex::no_number, 0},
    {utf16(u"3").substr(0, 3), LastIndex::no_number, 0},
    {"\xFF"
     "3",
     LastIndex::no_number, 0},
    {"\xFE\xFE"
     "3",
     LastIndex::no_number, 0},
    {bom + utf16(u"3"), LastIndex::no_number, 0},
    {unmarked_utf16(u"x3"), LastIndex::no_number, 0},
    {"3" + utf16(u"3"), LastIndex::ok, 3},

    {"2147483646", LastIndex::out_of_range, 0},
    {"2147483647", LastIndex::out_of_range, 0},
    {"-2147483649", LastIndex::out_of_range, 0},
    {"99999999999999999999999", LastIndex::out_of_range, 0},
    {zeros + "2147483646", LastIndex::out_of_range, 0},

    {std::string(max_length, ' ') + "5", LastIndex::too_long, 0},
    {std::string(max_length + 1, '\n'), LastIndex::too_long, 0},
    {"-" + std::string(max_length - 1, '0') + "7", LastIndex::too_long, 0},
    {std::string(max_length, '0'), LastIndex::ok, 0},
    {std::string(max_length + 1, '0'), LastIndex::too_long, 0},
    {utf16(std::u16string(max_length / 2, u' ') + u"5"), LastIndex::too_long, 0},
    {utf16(u"2147483646"), LastIndex::out_of_range, 0},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ReadLastIndex, testing::ValuesIn(cases));

// A stream that yields its text, then fails as a broken pipe or a bad disk
// would.
ssize_t read_then_fail(void *cookie, char *buf, size_t size)
{
    auto *text = static_cast<const char **>(cookie);
    if (**text == '\0') {
        errno = EIO;
        return -1;
    }
    size_t n = 0;
    for (; n < size && (*text)[n] != '\0'; ++n)
        buf[n] = (*text)[n];
    *text += n;
    return static_cast<ssize_t>(n);
}

// A read error is never taken for the end of the digits, nor for a byte
// order mark cut short.
TEST(ReadLastIndex, ReadErrorIsNotTheEndOfTheInput)
{
    for (const char *start :
         {"12", "\xEF\xBB", "\xEF\xBB\xBF 4", "\xFF", "\xFF\xFE\x31"}) {
        SCOPED_TRACE(start);
        const char *text = start;
        std::FILE *in =
            fopencookie(&text, "r", {read_then_fail, nullptr, nullptr, nullptr});
        ASSERT_NE(in, nullptr);
        setvbuf(in, nullptr, _IONBF, 0);
        LastIndex got = read_last_index(in, max_length);
        std::fclose(in);
        EXPECT_EQ(got.status, LastIndex::unreadable);
        EXPECT_EQ(got.read_error, EIO);
    }
}

} // namespace

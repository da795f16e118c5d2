/*
 * Checks read_count against a table of inputs and against streams that fail midway. Each row of
 * the table becomes a stream of its own, is read once with the limit max_length, and has its
 * status compared, then its value if a number was expected. The failing streams come from a
 * callback that hands out its text and then reports EIO, which must come back in the result.
 */
#include "count.h"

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
    Count::Status status;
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
    // An empty input gets /dev/null because fmemopen may refuse a size of zero. Otherwise the
    // stream reads the string's own buffer, so the string must outlive the stream and stay
    // unchanged until it is closed.
    return input.empty() ? std::fopen("/dev/null", "r")
                         : fmemopen(input.data(), input.size(), "r");
}

class ReadCount : public testing::TestWithParam<Case> {};

TEST_P(ReadCount, ReadsWhatPercentDWouldOrRefuses)
{
    const Case &c = GetParam();
    std::string input = c.input;
    std::FILE *in = stream(input);
    ASSERT_NE(in, nullptr);
    Count count = read_count(in, max_length);
    std::fclose(in);
    EXPECT_EQ(count.status, c.status);
    // The value counts only beside ok; the 0 in the rows that expect a refusal is a filler and is
    // not compared.
    if (c.status == Count::ok) {
        EXPECT_EQ(count.value, c.value);
    }
}

const std::string zeros(100000, '0');
// The UTF-8 byte order mark that Windows editors write first.
const std::string bom = "\xEF\xBB\xBF";

// The rows near max_length fix what the limit counts: blanks, sign and leading zeros do, a leading
// byte order mark does not. So max_length - 1 blanks and a "5" just fit, even after the mark,
// while one more blank gives too_long.
const Case cases[] = {
    {"3", Count::ok, 3},
    {"3\n", Count::ok, 3},
    {"0", Count::ok, 0},
    {"  3 word\n", Count::ok, 3},
    {"\n\n\t\v\f\r 3", Count::ok, 3},
    {"+3", Count::ok, 3},
    {"-1", Count::ok, -1},
    {"-0", Count::ok, 0},
    {"12abc", Count::ok, 12},
    {"7 8", Count::ok, 7},
    {"2147483645", Count::ok, max_count},
    {"-2147483648", Count::ok, min_count},
    {zeros + "3", Count::ok, 3},
    {"-" + zeros + "2147483648", Count::ok, min_count},
    {std::string(100000, ' ') + "5", Count::ok, 5},
    {std::string(max_length - 1, ' ') + "5", Count::ok, 5},
    {std::string(max_length - 2, '0') + "-7", Count::ok, 0},
    {"-" + std::string(max_length - 2, '0') + "7", Count::ok, -7},
    {bom + "3\n", Count::ok, 3},
    {bom + " \r\n-2", Count::ok, -2},
    {bom + std::string(max_length - 1, ' ') + "5", Count::ok, 5},

    {"", Count::no_number, 0},
    {" \n\t", Count::no_number, 0},
    {"abc", Count::no_number, 0},
    {"+", Count::no_number, 0},
    {"-", Count::no_number, 0},
    {"+-3", Count::no_number, 0},
    {"- 3", Count::no_number, 0},
    {"x3", Count::no_number, 0},
    {std::string(1, '\0') + "3", Count::no_number, 0},
    {bom, Count::no_number, 0},
    {bom + bom + "3", Count::no_number, 0},
    {" " + bom + "3", Count::no_number, 0},
    {bom.substr(0, 2) + "3", Count::no_number, 0},
    {bom.substr(0, 1) + "3", Count::no_number, 0},

    {"2147483646", Count::out_of_range, 0},
    {"2147483647", Count::out_of_range, 0},
    {"-2147483649", Count::out_of_range, 0},
    {"99999999999999999999999", Count::out_of_range, 0},
    {zeros + "2147483646", Count::out_of_range, 0},

    {std::string(max_length, ' ') + "5", Count::too_long, 0},
    {std::string(max_length + 1, '\n'), Count::too_long, 0},
    {"-" + std::string(max_length - 1, '0') + "7", Count::too_long, 0},
    {std::string(max_length, '0'), Count::ok, 0},
    {std::string(max_length + 1, '0'), Count::too_long, 0},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ReadCount, testing::ValuesIn(cases));

// A stream that yields its text, then fails as a broken pipe or a bad disk
// would.
ssize_t read_then_fail(void *cookie, char *buf, size_t size)
{
    auto *text = static_cast<const char **>(cookie);
    // Returning 0 here would mean a plain end of file; -1 with errno set makes it a read error.
    if (**text == '\0') {
        errno = EIO;
        return -1;
    }
    size_t n = 0;
    // Takes at most size bytes and leaves the rest for the next call: asked for one byte at a
    // time, "12" gives 1, 1, then -1.
    for (; n < size && (*text)[n] != '\0'; ++n)
        buf[n] = (*text)[n];
    *text += n;
    return static_cast<ssize_t>(n);
}

// A read error is never taken for the end of the digits, nor for a byte
// order mark cut short.
TEST(ReadCount, ReadErrorIsNotTheEndOfTheInput)
{
    for (const char *start : {"12", "\xEF\xBB", "\xEF\xBB\xBF 4"}) {
        SCOPED_TRACE(start);
        // The callback moves this pointer forward, so each round needs a fresh one.
        const char *text = start;
        std::FILE *in =
            fopencookie(&text, "r", {read_then_fail, nullptr, nullptr, nullptr});
        ASSERT_NE(in, nullptr);
        setvbuf(in, nullptr, _IONBF, 0);
        Count count = read_count(in, max_length);
        std::fclose(in);
        EXPECT_EQ(count.status, Count::unreadable);
        EXPECT_EQ(count.read_error, EIO);
    }
}

} // namespace

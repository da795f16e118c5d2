#include "count.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
    std::string input;
    Count::Status status;
    int value;
};

// The input stands in a stream of its own, so nothing after it can leak in.
Count read(const std::string &input)
{
    std::FILE *in = input.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(const_cast<char *>(input.data()),
                                             input.size(), "r");
    EXPECT_NE(in, nullptr);
    Count count = read_count(in);
    std::fclose(in);
    return count;
}

class ReadCount : public testing::TestWithParam<Case> {};

TEST_P(ReadCount, ReadsWhatPercentDWouldOrRefuses)
{
    const Case &c = GetParam();
    Count count = read(c.input);
    EXPECT_EQ(count.status, c.status);
    if (c.status == Count::ok) {
        EXPECT_EQ(count.value, c.value);
    }
}

const std::string zeros(100000, '0');

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadCount,
    testing::Values(
        Case{"3", Count::ok, 3}, Case{"3\n", Count::ok, 3}, Case{"0", Count::ok, 0},
        Case{"  3 word\n", Count::ok, 3}, Case{"\n\n\t\v\f\r 3", Count::ok, 3},
        Case{"+3", Count::ok, 3}, Case{"-1", Count::ok, -1}, Case{"-0", Count::ok, 0},
        Case{"12abc", Count::ok, 12}, Case{"7 8", Count::ok, 7},
        Case{"2147483645", Count::ok, max_count},
        Case{"-2147483648", Count::ok, min_count}, Case{zeros + "3", Count::ok, 3},
        Case{"-" + zeros + "2147483648", Count::ok, min_count},
        Case{std::string(100000, ' ') + "5", Count::ok, 5},

        Case{"", Count::no_number, 0}, Case{" \n\t", Count::no_number, 0},
        Case{"abc", Count::no_number, 0}, Case{"+", Count::no_number, 0},
        Case{"-", Count::no_number, 0}, Case{"+-3", Count::no_number, 0},
        Case{"- 3", Count::no_number, 0}, Case{"x3", Count::no_number, 0},
        Case{std::string("\0" "3", 2), Count::no_number, 0},

        Case{"2147483646", Count::out_of_range, 0},
        Case{"2147483647", Count::out_of_range, 0},
        Case{"-2147483649", Count::out_of_range, 0},
        Case{"99999999999999999999999", Count::out_of_range, 0},
        Case{zeros + "2147483646", Count::out_of_range, 0}));

TEST(ReadCount, ReadErrorIsNotTheEndOfTheInput)
{
    // Reading a directory fails with EISDIR on the first read.
    std::FILE *in = std::fopen("/", "r");
    ASSERT_NE(in, nullptr);
    Count count = read_count(in);
    std::fclose(in);
    EXPECT_EQ(count.status, Count::unreadable);
    EXPECT_EQ(count.read_error, EISDIR);
}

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

TEST(ReadCount, ReadErrorAfterDigitsIsNotTheEndOfTheNumber)
{
    const char *text = "12";
    std::FILE *in = fopencookie(&text, "r", {read_then_fail, nullptr, nullptr, nullptr});
    ASSERT_NE(in, nullptr);
    setvbuf(in, nullptr, _IONBF, 0);
    Count count = read_count(in);
    std::fclose(in);
    EXPECT_EQ(count.status, Count::unreadable);
    EXPECT_EQ(count.read_error, EIO);
}

} // namespace

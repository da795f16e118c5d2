// Feeds arbitrary bytes to the reader of the last index and checks its
// answer against the rule worked out from the bytes alone: an index, or the
// right refusal.
// Each input is read twice: whole, with the tool's bound on the index's
// length, and without its first byte, which sets a bound of 1 to 64 bytes,
// so that the refusal of an index too long, and the last byte still
// accepted, are within reach of inputs of a few KiB.

#include "last_index.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace {

struct Bytes {
    std::string_view rest;
};

ssize_t read_bytes(void *cookie, char *buf, size_t size)
{
    auto *bytes = static_cast<Bytes *>(cookie);
    size_t n = std::min(size, bytes->rest.size());
    std::memcpy(buf, bytes->rest.data(), n);
    bytes->rest.remove_prefix(n);
    return static_cast<ssize_t>(n);
}

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

bool digit(char c) { return c >= '0' && c <= '9'; }

LastIndex expected(std::string_view s, size_t limit)
{
    // A byte order mark first is skipped, and not counted against the limit.
    // After UTF-16's, each two bytes are one character, which only counts
    // as itself within ASCII; an odd last byte is dropped. Without a mark,
    // an ASCII character and a zero byte first are UTF-16 from the start,
    // little-endian, and a zero byte and an ASCII character big-endian, but
    // only where a zero or nothing comes next: else the zero is a byte of
    // its own, and no index.
    auto ascii = [](char c) { return c > 0 && static_cast<unsigned char>(c) < 0x80; };
    size_t width = 1;
    std::string decoded;
    bool big_unmarked = s.size() >= 2 && s[0] == 0 && ascii(s[1]);
    if (big_unmarked && s.size() >= 3 && s[2] != 0)
        return {LastIndex::no_number, 0, 0};
    bool unmarked = s.size() >= 2 && ((ascii(s[0]) && s[1] == 0) || big_unmarked);
    if (s.starts_with("\xEF\xBB\xBF")) {
        s.remove_prefix(3);
    } else if (s.starts_with("\xFF\xFE") || s.starts_with("\xFE\xFF") || unmarked) {
        bool big = unmarked ? s[0] == 0 : s[0] == '\xFE';
        for (size_t k = unmarked ? 0 : 2; k + 1 < s.size(); k += 2) {
            unsigned first = static_cast<unsigned char>(s[k]);
            unsigned second = static_cast<unsigned char>(s[k + 1]);
            unsigned unit = big ? first << 8 | second : second << 8 | first;
            decoded += static_cast<char>(unit < 0x80 ? unit : 0x80);
        }
        s = decoded;
        width = 2;
    }
    size_t i = 0;
    while (i < s.size() && space(s[i]))
        ++i;
    bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    size_t first = i;
    while (i < s.size() && digit(s[i]))
        ++i;

    // The first digit that makes the number too large: past the leading
    // zeros, the digit that gives it more digits than the largest value, or
    // the one that ends a run as long as it but greater.
    std::string largest = negative
                              ? std::to_string(-static_cast<long long>(min_last_index))
                              : std::to_string(max_last_index);
    size_t nonzero = first;
    while (nonzero < i && s[nonzero] == '0')
        ++nonzero;
    size_t too_large = i;
    if (i - nonzero >= largest.size())
        too_large = s.substr(nonzero, largest.size()) > largest
                        ? nonzero + largest.size() - 1
                        : nonzero + largest.size();

    // The reader stops at whichever comes first: that digit, or the byte
    // past the limit.
    if (too_large < i && too_large * width <= limit)
        return {LastIndex::out_of_range, 0, 0};
    if (i * width > limit)
        return {LastIndex::too_long, 0, 0};
    if (i == first)
        return {LastIndex::no_number, 0, 0};
    long long value = std::atoll(std::string(s.substr(nonzero, i - nonzero)).c_str());
    return {LastIndex::ok, static_cast<int>(negative ? -value : value), 0};
}

const char *const names[] = {"ok", "no_number", "out_of_range", "too_long", "unreadable"};

// Reads the input with the limit and aborts unless the reader and the rule
// agree. Says once for each answer that it was reached.
void check(std::string_view input, long limit)
{
    Bytes bytes{input};
    std::FILE *in = fopencookie(&bytes, "r", {read_bytes, nullptr, nullptr, nullptr});
    if (in == nullptr)
        std::abort();
    LastIndex got = read_last_index(in, limit);
    std::fclose(in);

    LastIndex want = expected(input, static_cast<size_t>(limit));
    if (got.status != want.status ||
        (got.status == LastIndex::ok && got.value != want.value))
        std::abort();

    static bool reached[std::size(names)];
    if (!reached[got.status]) {
        reached[got.status] = true;
        std::fprintf(stderr, "last_index_fuzz: reached %s\n", names[got.status]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    check(input, max_length);
    if (!input.empty())
        check(input.substr(1), 1 + static_cast<unsigned char>(input[0]) % 64);
    return 0;
}

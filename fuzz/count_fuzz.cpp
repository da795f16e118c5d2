// Feeds arbitrary bytes to the count reader and checks its answer against
// the rule worked out from the bytes alone: a count, or the right refusal.

#include "count.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

// Whether the digits, read as a whole number, exceed the decimal number limit.
bool exceeds(std::string_view digits, std::string_view limit)
{
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    return digits.size() != limit.size() ? digits.size() > limit.size() : digits > limit;
}

Count expected(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && space(s[i]))
        ++i;
    bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    size_t first = i;
    while (i < s.size() && digit(s[i]))
        ++i;

    std::string limit = negative ? std::to_string(-static_cast<long long>(min_count))
                                 : std::to_string(max_count);
    // The reader stops at whichever comes first: the digit that makes the
    // number too large, or the byte past max_length.
    for (size_t k = first; k < i && k <= static_cast<size_t>(max_length); ++k)
        if (exceeds(s.substr(first, k - first + 1), limit))
            return {Count::out_of_range, 0, 0};
    if (i > static_cast<size_t>(max_length))
        return {Count::too_long, 0, 0};
    if (i == first)
        return {Count::no_number, 0, 0};
    long long value = std::atoll(std::string(s.substr(first, i - first)).c_str());
    return {Count::ok, static_cast<int>(negative ? -value : value), 0};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    Bytes bytes{input};
    std::FILE *in = fopencookie(&bytes, "r", {read_bytes, nullptr, nullptr, nullptr});
    if (in == nullptr)
        std::abort();
    Count got = read_count(in);
    std::fclose(in);

    Count want = expected(input);
    if (got.status != want.status || (got.status == Count::ok && got.value != want.value))
        std::abort();
    if (got.status == Count::ok && (got.value < min_count || got.value > max_count))
        std::abort();
    return 0;
}

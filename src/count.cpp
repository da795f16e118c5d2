/*
 * Reads one decimal integer in a single pass over the stream, giving a value or the reason for
 * refusal.
 */
#include "count.h"

#include <cctype>
#include <cerrno>

Count read_count(std::FILE *in)
{
    int c;
    do
        c = std::getc(in);
    while (c != EOF && std::isspace(c));

    bool negative = c == '-';
    if (c == '-' || c == '+')
        c = std::getc(in);

    long long limit = negative ? -static_cast<long long>(min_count) : max_count;
    long long magnitude = 0;
    bool digits = false;
    for (; c != EOF && std::isdigit(c); c = std::getc(in)) {
        digits = true;
        magnitude = magnitude * 10 + (c - '0');
        // Tested at each digit, so an endless run is refused before magnitude can overflow.
        if (magnitude > limit)
            return {Count::out_of_range, 0, 0};
    }

    // A failed read also yields EOF, so 12 cut from 123 would otherwise pass as ok.
    if (std::ferror(in))
        return {Count::unreadable, 0, errno};
    if (!digits)
        return {Count::no_number, 0, 0};
    return {Count::ok, static_cast<int>(negative ? -magnitude : magnitude), 0};
}

#include "last_index.h"

#include <cctype>
#include <cerrno>

LastIndex read_last_index(std::FILE *in, long limit)
{
    long length = 0;
    int c = std::getc(in);
    // Takes c as part of the index and reads the next character; false once
    // the index has grown longer than limit.
    auto take = [&] {
        ++length;
        c = std::getc(in);
        return length <= limit;
    };

    // Windows editors start a text file with the UTF-8 byte order mark. It
    // is no part of the index, nor of its bound; a first byte 0xEF that does
    // not begin one is no index either.
    if (c == 0xEF) {
        if (std::getc(in) != 0xBB || std::getc(in) != 0xBF)
            return std::ferror(in) ? LastIndex{LastIndex::unreadable, 0, errno}
                                   : LastIndex{LastIndex::no_number, 0, 0};
        c = std::getc(in);
    }

    while (c != EOF && std::isspace(c))
        if (!take())
            return {LastIndex::too_long, 0, 0};

    bool negative = c == '-';
    if (c == '-' || c == '+')
        if (!take())
            return {LastIndex::too_long, 0, 0};

    long long largest =
        negative ? -static_cast<long long>(min_last_index) : max_last_index;
    long long magnitude = 0;
    bool digits = false;
    while (c != EOF && std::isdigit(c)) {
        digits = true;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > largest)
            return {LastIndex::out_of_range, 0, 0};
        if (!take())
            return {LastIndex::too_long, 0, 0};
    }

    if (std::ferror(in))
        return {LastIndex::unreadable, 0, errno};
    if (!digits)
        return {LastIndex::no_number, 0, 0};
    return {LastIndex::ok, static_cast<int>(negative ? -magnitude : magnitude), 0};
}

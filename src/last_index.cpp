#include "last_index.h"

#include <cctype>
#include <cerrno>

LastIndex read_last_index(std::FILE *in, long limit)
{
    // The bytes of one character: 2 in UTF-16, whose order big says.
    long width = 1;
    bool big = false;
    // The next character. Outside ASCII, no UTF-16 character is part of an
    // index, nor white space before one; an odd last byte ends the input.
    auto next = [&]() -> int {
        int first = std::getc(in);
        if (width == 1 || first == EOF)
            return first;
        int second = std::getc(in);
        if (second == EOF)
            return EOF;
        int unit = big ? first << 8 | second : second << 8 | first;
        return unit < 0x80 ? unit : 0x80;
    };
    long length = 0;
    int c = std::getc(in);
    // Takes c as part of the index and reads the next character; false once
    // the index has grown longer than limit bytes.
    auto take = [&] {
        length += width;
        c = next();
        return length <= limit;
    };
    // A byte order mark cut short, or a first byte that begins none, is no
    // index; unless the read failed.
    auto unmarked = [&] {
        return std::ferror(in) ? LastIndex{LastIndex::unreadable, 0, errno}
                               : LastIndex{LastIndex::no_number, 0, 0};
    };

    // Windows editors start a text file with a byte order mark: UTF-8's, or
    // UTF-16's (Notepad's "Unicode", PowerShell 5's redirection), either
    // way round. It is no part of the index, nor of its bound.
    if (c == 0xEF) {
        if (std::getc(in) != 0xBB || std::getc(in) != 0xBF)
            return unmarked();
        c = std::getc(in);
    } else if (c == 0xFF || c == 0xFE) {
        big = c == 0xFE;
        if (std::getc(in) != (big ? 0xFF : 0xFE))
            return unmarked();
        width = 2;
        c = next();
    } else if (c >= 0 && c < 0x80) {
        // Without a mark, UTF-16 shows in its first character: ASCII, then
        // a zero byte (little-endian, as Windows writes it), or the other
        // way round. Read a byte at a time, "12" would be 1. ASCII and a
        // zero byte end where the zero is, whichever way they are read. A
        // zero byte then ASCII is big-endian only where the next byte is a
        // zero too, or there is none: a stray zero before "12" is no index.
        int second = std::getc(in);
        if (c != 0 && second == 0) {
            width = 2;
        } else if (c == 0 && second > 0 && second < 0x80) {
            int third = std::getc(in);
            if (third != 0 && third != EOF)
                return unmarked();
            if (third == 0)
                std::ungetc(third, in);
            width = 2;
            big = true;
            c = second;
        } else if (second != EOF) {
            std::ungetc(second, in);
        }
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

#pragma once

#include <cstdio>

// The last test index, as the user typed it on standard input.
struct LastIndex {
    enum Status { ok, no_number, out_of_range, too_long, unreadable };
    Status status;
    int value;      // when ok
    int read_error; // errno, when unreadable
};

// The largest index whose pair still gets a number that fits an int: the
// last pair is numbered index + 2.
constexpr int max_last_index = 2147483647 - 2;
constexpr int min_last_index = -2147483647 - 1;

// The tool's bound on white space, sign and digits of the index together, in
// bytes: past that the input holds no index, so that an endless stream of
// blanks or zeros ends in a refusal instead of a tool that never finishes.
constexpr long max_length = 1 << 20;

// Reads the index the way scanf's "%d" would (white space of any kind, an
// optional sign, decimal digits; whatever follows is ignored), after a
// byte order mark if the input starts with one: UTF-8's, or UTF-16's, in
// either order, after which the input is read as UTF-16; so too where the
// first two bytes are an ASCII character and a zero, or a zero and an ASCII
// character: UTF-16 without its mark, either way round. It refuses what
// "%d" would leave undefined: no digits, or a value outside
// min_last_index..max_last_index; and an index longer than limit bytes. A
// read error is never taken for the end of the digits.
LastIndex read_last_index(std::FILE *in, long limit);

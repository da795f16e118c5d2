#pragma once

#include <cstring>

// Splits "ren OLD NEW" into its two names, in place. Returns false for a
// line of any other shape.
inline bool split_ren_line(char *line, const char **from, const char **to)
{
    const char verb[] = "ren ";
    if (std::strncmp(line, verb, sizeof verb - 1) != 0)
        return false;
    char *old_name = line + sizeof verb - 1;
    char *space = std::strchr(old_name, ' ');
    if (space == nullptr || space == old_name || space[1] == '\0' ||
        std::strchr(space + 1, ' ') != nullptr)
        return false;
    *space = '\0';
    *from = old_name;
    *to = space + 1;
    return true;
}

#pragma once

#include <cwctype>

// The shapes of Windows paths the Windows build must tell apart; plain
// functions of the text, so that they are tested on any system.

// True for a path that names one place whatever the current folder and
// drive: "C:\..." or "C:/...", or a network or device path ("\\...").
inline bool is_whole_path(const wchar_t *path)
{
    auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    bool letter =
        (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    if (letter && path[1] == L':' && slash(path[2]))
        return true;
    return slash(path[0]) && slash(path[1]);
}

// True for a folder on a network share, as "\\server\share\..." or
// "\\?\UNC\server\share\...": the command interpreter cannot work in one.
// A local path in the "\\?\C:\..." form is not.
inline bool is_network_path(const wchar_t *path)
{
    auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (!slash(path[0]) || !slash(path[1]))
        return false;
    if ((path[2] == L'?' || path[2] == L'.') && slash(path[3]))
        return std::towupper(path[4]) == L'U' && std::towupper(path[5]) == L'N' &&
               std::towupper(path[6]) == L'C' && slash(path[7]);
    return path[2] != L'\0' && !slash(path[2]);
}

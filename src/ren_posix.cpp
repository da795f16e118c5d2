// The POSIX side of src/system.h: each file moved by the first way this
// filesystem has (the atomic no-replace rename, a hard link then the old
// name's removal, or a checked rename), what a taken new name means, and the
// message written out. The flush is in src/flush_posix.cpp.
#include "ren_posix.h"
#include "run.h"
#include "system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/stat.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

// Where the C library does not declare renameat2 (musl, glibc before 2.28),
// the system call is made directly.
#if defined(__linux__) && !defined(RENUMBER_PORTABLE_RENAME) &&                          \
    !(defined(__GLIBC__) &&                                                              \
      (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28)))
#define RENUMBER_RENAMEAT2_SYSCALL
#endif

namespace {

// What a folder makes of a name removed from it: nothing to say against it;
// refused for every name, by the folder's own flags (append-only,
// immutable); or refused for the names of files that others own, in a
// sticky folder (as /tmp) of another user's, to a user without the power
// over others' files.
enum class Folder { unasked, removes_names, keeps_names, keeps_others_names };

// What the run has learnt of its folder, whose renames are all on one
// filesystem: once that has shown it lacks a way to move, the way is not
// tried again.
struct Run {
    // Not yet seen to lack a no-replace rename.
    bool may_rename_noreplace = true;
    // Not yet seen to lack hard links.
    bool may_link = true;
    // A link has been made: the filesystem has hard links, and a link
    // refused later is that file's alone.
    bool has_linked = false;
    // What the folder makes of a name removed from it, asked the first
    // time a link is to be made.
    Folder folder = Folder::unasked;
    // Whether the user holds the power over others' files, asked once.
    enum class Power { unasked, held, lacked } power = Power::unasked;
    // Whether the kernel applies the rules of owners here, or leaves them to
    // a server that has owners of its own; asked once.
    enum class Owners { unasked, kernel, server } owners = Owners::unasked;
    // Whether the user namespace maps every user and group id, asked once.
    enum class Maps { unasked, all, some } maps = Maps::unasked;
    // A link was refused for no reason the file shows, and none made since:
    // the next link refused so says the filesystem has none.
    bool unexplained_refusal = false;
} run;

// What a way of moving answers where it has written the reason out itself.
constexpr int reported = -3;

// What a way of moving answers where it cannot move this file, beside 0
// and an errno: this filesystem has no such way (cannot_here), or not for
// this file, while the files after it may still go so (cannot_this_file).
constexpr int cannot_here = -1;
constexpr int cannot_this_file = -2;

// The system's atomic rename that refuses an existing new name.
int rename_noreplace(const char *from, const char *to)
{
#if defined(RENUMBER_PORTABLE_RENAME)
    (void)from;
    (void)to;
    return cannot_here;
#else
#if defined(RENUMBER_RENAMEAT2_SYSCALL)
    int result = syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(__linux__)
    int result = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(__APPLE__)
    int result = renamex_np(from, to, RENAME_EXCL);
#elif defined(AT_RENAME_NOREPLACE)
    int result = renameat2(AT_FDCWD, from, AT_FDCWD, to, AT_RENAME_NOREPLACE);
#else
    (void)from;
    (void)to;
    int result = -1;
    errno = ENOSYS;
#endif
    if (result == 0)
        return 0;
    return unsupported(errno) ? cannot_here : errno;
#endif
}

// How linkat's errors are sorted. A new name already taken (EEXIST), and
// every error that a rename would meet as well (a missing old name, no
// permission, a read-only filesystem, ...), are reported. Those
// of this table mean that this filesystem cannot make this link, and the
// checked rename is tried instead.
constexpr int no_link_errors[] = {
    EPERM,      // POSIX: the filesystem has no hard links (FAT, FUSE today);
                // but see link_refusal
    EMLINK,     // the file has all the links it may have
    ENOSPC,     // no inode left for the link, on tmpfs
    ENOTSUP,    // not supported, under either of its names
    EOPNOTSUPP, //
    ENOSYS,     // FUSE on older kernels
    EIO,        // some FUSE filesystems (rclone) for what they do not do; a
                // real I/O error fails the rename that follows too
};

bool no_hard_link(int error)
{
    for (int no_link : no_link_errors)
        if (error == no_link)
            return true;
    return false;
}

bool gone(const char *name)
{
    struct stat st;
    return lstat(name, &st) != 0 && errno == ENOENT;
}

// Removes the old name of a file that the new name already holds. The old
// name may be gone already: another run in the folder finished the move.
int drop_old_name(const char *from)
{
    return unlink(from) == 0 || errno == ENOENT ? 0 : errno;
}

// Whether a file keeps its names by its own flags, as far as they can be
// read.
enum class Kept { no, yes, cannot_tell };

// Whether the file or folder NAME, as st shows it, keeps its names by its
// own flags: immutable, or append-only, which for a folder means that no
// name in it may be removed. Linux asks the filesystem (FS_IOC_GETFLAGS,
// on a file or folder opened for it, never a device or a FIFO, which hold
// no such flags); macOS and the BSDs show the flags in stat.
Kept keeps_its_names(const char *name, const struct stat &st)
{
#if defined(__linux__)
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return Kept::no;
#if defined(SYS_statx) && defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
    // statx tells without opening, and without the right to read: a folder
    // that may be entered but not read, or a run at its limit of open files,
    // tells too. Only where its mask says it cannot tell is the file opened.
    constexpr unsigned long long keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx attributes;
    if (syscall(SYS_statx, AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
                &attributes) == 0 &&
        (attributes.stx_attributes_mask & keeping) == keeping)
        return (attributes.stx_attributes & keeping) != 0 ? Kept::yes : Kept::no;
#endif
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Kept::cannot_tell;
    int flags = 0;
    bool read = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    if (!read)
        return Kept::cannot_tell;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0 ? Kept::yes : Kept::no;
#elif defined(UF_APPEND) && defined(SF_APPEND)
    (void)name;
    return (st.st_flags & (UF_APPEND | SF_APPEND | UF_IMMUTABLE | SF_IMMUTABLE)) != 0
               ? Kept::yes
               : Kept::no;
#else
    (void)name;
    (void)st;
    return Kept::cannot_tell;
#endif
}

#if defined(__linux__)
// Calls LINE with each line of the file PATH, its end of line cut off, until
// LINE answers false; false where the file cannot be opened. A line longer
// than 8 KiB is passed over whole: no part of it is taken for a line.
template <typename Line> bool each_line(const char *path, Line line)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[8192];
    std::size_t kept = 0;
    bool going = true, too_long = false;
    ssize_t got;
    while (going && (got = read(fd, buffer + kept, sizeof buffer - 1 - kept)) > 0) {
        kept += static_cast<std::size_t>(got);
        buffer[kept] = '\0';
        char *start = buffer, *end;
        while (going && (end = std::strchr(start, '\n')) != nullptr) {
            *end = '\0';
            if (!too_long)
                going = line(start);
            too_long = false;
            start = end + 1;
        }
        kept = static_cast<std::size_t>(buffer + kept - start);
        std::memmove(buffer, start, kept);
        if (kept == sizeof buffer - 1) {
            kept = 0;
            too_long = true;
        }
    }
    close(fd);
    return true;
}
#endif

// Whether ID is one the user namespace maps, by the map in the file MAP
// (/proc/self/uid_map or gid_map): the kernel honours CAP_FOWNER only over a
// file whose owner and group are both mapped. A system without user
// namespaces maps every id.
bool mapped(const char *map, unsigned id)
{
#if defined(__linux__)
    bool found = false;
    bool read_map = each_line(map, [&](const char *range) {
        unsigned inside, outside, count;
        found = std::sscanf(range, "%u %u %u", &inside, &outside, &count) == 3 &&
                id >= inside && id - inside < count;
        return !found;
    });
    return found || !read_map;
#else
    (void)map;
    (void)id;
    return true;
#endif
}

// Whether the map in the file MAP maps every id: its ranges, which never
// overlap, count them all. A system without user namespaces maps every id.
bool maps_every_id(const char *map)
{
#if defined(__linux__)
    unsigned long long ids = 0;
    bool read_map = each_line(map, [&](const char *range) {
        unsigned inside, outside, count;
        if (std::sscanf(range, "%u %u %u", &inside, &outside, &count) == 3)
            ids += count;
        return true;
    });
    return !read_map || ids == 4294967295ull;
#else
    (void)map;
    return true;
#endif
}

// Whether the owner and group of a file that st shows are mapped in the
// user namespace. Outside a namespace of its own a run maps every id: that
// is asked once, and only inside one are the maps read for each file.
bool owner_mapped(const struct stat &st)
{
    if (run.maps == Run::Maps::unasked)
        run.maps =
            maps_every_id("/proc/self/uid_map") && maps_every_id("/proc/self/gid_map")
                ? Run::Maps::all
                : Run::Maps::some;
    return run.maps == Run::Maps::all || (mapped("/proc/self/uid_map", st.st_uid) &&
                                          mapped("/proc/self/gid_map", st.st_gid));
}

#if defined(__linux__)
// Whether the mount that holds the current folder, whose device is DEVICE,
// was mounted with OPTION among its filesystem's own options (the last
// field of its line in /proc/self/mountinfo); false where the table cannot
// be read.
bool mounted_with(dev_t device, const char *option)
{
    char number[32];
    std::snprintf(number, sizeof number, " %u:%u ", major(device), minor(device));
    bool found = false;
    each_line("/proc/self/mountinfo", [&](const char *line) {
        const char *fields = std::strstr(line, " - "), *at = std::strstr(line, number);
        if (at == nullptr || fields == nullptr || at > fields)
            return true;
        const char *options = std::strrchr(fields, ' ');
        std::size_t length = std::strlen(option);
        for (at = options; at != nullptr && !found; at = std::strchr(at + 1, ','))
            found = std::strncmp(at + 1, option, length) == 0 &&
                    (at[1 + length] == ',' || at[1 + length] == '\0');
        return false;
    });
    return found;
}
#endif

// Whether the kernel applies the rules of owners in the current folder:
// who may remove a name from a sticky folder, who may link another's file.
// A FUSE filesystem mounted without default_permissions, as sshfs is, leaves
// them to its server, whose users are not this system's: there the server
// alone refuses, and a uid decides nothing here. Asked once a run.
bool kernel_applies_owners()
{
#if defined(__linux__)
    if (run.owners == Run::Owners::unasked) {
        struct statfs where;
        struct stat folder;
        bool servers = statfs(".", &where) == 0 && where.f_type == FUSE_SUPER_MAGIC &&
                       stat(".", &folder) == 0 &&
                       !mounted_with(folder.st_dev, "default_permissions");
        run.owners = servers ? Run::Owners::server : Run::Owners::kernel;
    }
    return run.owners == Run::Owners::kernel;
#else
    return true;
#endif
}

// Whether the user may do to a file that st shows what only its owner may:
// remove it from a sticky folder, or under fs.protected_hardlinks link it.
// The owner may, and so may a user with the power over others' files, over
// a file whose owner and group its user namespace maps: on Linux
// CAP_FOWNER, asked of the kernel directly once a run, as not every C
// library has a call for it; elsewhere root's. Where the kernel leaves the
// rules of owners to a server, nothing here forbids it. The one rule for
// both.
bool acts_as_owner(const struct stat &st)
{
    if (st.st_uid == geteuid() || !kernel_applies_owners())
        return true;
    if (run.power == Run::Power::unasked) {
#if defined(__linux__)
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct powers[_LINUX_CAPABILITY_U32S_3] = {};
        bool held = syscall(SYS_capget, &header, powers) == 0 &&
                    (powers[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
#else
        bool held = geteuid() == 0;
#endif
        run.power = held ? Run::Power::held : Run::Power::lacked;
    }
    return run.power == Run::Power::held && owner_mapped(st);
}

// Whose a refused link is: this file's alone, the filesystem's (it has no
// hard links), or not known from the file.
enum class Refusal { this_file, filesystem, cannot_tell };

// Linux answers EPERM as well for a link to a folder, under
// fs.protected_hardlinks to a file that another user owns, and to a file
// that keeps its names by its own flags: a refusal of this one name, after
// which the filesystem still has hard links for the names after it.
Refusal link_refusal(const char *from)
{
    struct stat st;
    if (lstat(from, &st) != 0)
        return Refusal::filesystem;
    if (S_ISDIR(st.st_mode) || !acts_as_owner(st))
        return Refusal::this_file;
    switch (keeps_its_names(from, st)) {
    case Kept::yes:
        return Refusal::this_file;
    case Kept::cannot_tell:
        return Refusal::cannot_tell;
    case Kept::no:
        break;
    }
    return Refusal::filesystem;
}

// What the folder makes of a name removed from it: see Run::folder.
Folder folder_kind()
{
    struct stat folder;
    if (stat(".", &folder) != 0)
        return Folder::removes_names;
    if (keeps_its_names(".", folder) == Kept::yes)
        return Folder::keeps_names;
    if ((folder.st_mode & S_ISVTX) != 0 && !acts_as_owner(folder))
        return Folder::keeps_others_names;
    return Folder::removes_names;
}

// The error rename(2) would give for removing the old name FROM, where
// that is known before the move begins; else 0. A link may be allowed
// where its old name could not then be removed, so the move must not
// begin.
int removal_refusal(const char *from)
{
    if (run.folder == Folder::unasked)
        run.folder = folder_kind();
    struct stat file;
    switch (run.folder) {
    case Folder::keeps_names:
        return EPERM;
    case Folder::keeps_others_names:
        return lstat(from, &file) == 0 && !acts_as_owner(file) ? EPERM : 0;
    case Folder::unasked:
    case Folder::removes_names:
        break;
    }
    return 0;
}

// A hard link refuses an existing new name atomically; then the old name
// goes. linkat without AT_SYMLINK_FOLLOW links a symbolic link itself,
// where link(2) may follow it. If the run dies before the unlink, both
// names remain. An old name that cannot be removed after the link, for a
// reason not known before it, has its link undone, so that a refused move
// changes nothing; where even that is refused, the user is told which
// name to remove.
int link_then_unlink(const char *from, const char *to)
{
    // A file that is not there is missing, whatever the folder would do.
    if (int refused = removal_refusal(from))
        return gone(from) ? ENOENT : refused;
    if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
        run.has_linked = true;
        int error = drop_old_name(from);
        if (error == 0)
            return 0;
        if (unlink(to) == 0) {
            message("cannot rename '%s' to '%s': '%s' was made, but '%s' cannot be "
                    "removed: %s; '%s' was removed again",
                    from, to, to, from, std::strerror(error), to);
            return reported;
        }
        int undo = errno;
        // One file under two names is as many as a run may leave: no link
        // more.
        run.may_link = false;
        message("cannot rename '%s' to '%s': '%s' was made, but '%s' cannot be removed: "
                "%s; nor can '%s': %s. The two are one file: remove '%s' to finish the "
                "move, or '%s' to undo it",
                from, to, to, from, std::strerror(error), to, std::strerror(undo), from,
                to);
        return reported;
    }
    int error = errno;
    if (!no_hard_link(error))
        return error;
    // A file with all the links it may have, or a filesystem out of the
    // inodes a link takes (tmpfs), is that file's refusal: a rename needs
    // neither.
    if (run.has_linked || error == EMLINK || error == ENOSPC)
        return cannot_this_file;
    if (error != EPERM)
        return cannot_here;
    switch (link_refusal(from)) {
    case Refusal::this_file:
        return cannot_this_file;
    case Refusal::cannot_tell:
        // A file whose flags cannot be read may be one that keeps its
        // names: the next file's link tells whether the filesystem has any.
        if (!run.unexplained_refusal) {
            run.unexplained_refusal = true;
            return cannot_this_file;
        }
        break;
    case Refusal::filesystem:
        break;
    }
    return cannot_here;
}

// Plain rename(2) replaces an existing new name, so it is the last resort,
// after a check for the new name; a file that takes the name between the
// two is replaced.
int check_then_rename(const char *from, const char *to)
{
    struct stat st;
    if (lstat(to, &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return rename(from, to) == 0 ? 0 : errno;
}

// Moves by the first way this filesystem has. Returns 0 or the errno that
// stopped the move.
int move(const char *from, const char *to)
{
    if (run.may_rename_noreplace) {
        int result = rename_noreplace(from, to);
        if (result != cannot_here)
            return result;
        run.may_rename_noreplace = false;
    }
    if (run.may_link) {
        int result = link_then_unlink(from, to);
        if (result == cannot_here)
            run.may_link = false;
        else if (result != cannot_this_file)
            return result;
    }
    return check_then_rename(from, to);
}

// Whether a name is the root of a mount, as far as the system tells.
enum class Mounted { no, yes, unknown };

#if defined(__linux__)
// Whether the mount table (/proc/self/mountinfo) has a mount on NAME in the
// current folder: for kernels whose statx does not say (before 5.8).
Mounted in_mount_table(const char *name)
{
    char path[4096 + 256];
    if (getcwd(path, 4096) == nullptr)
        return Mounted::unknown;
    std::snprintf(path + std::strlen(path), 256, "/%s", name);
    Mounted found = Mounted::no;
    bool read_table = each_line("/proc/self/mountinfo", [&](const char *line) {
        // The fifth field, its blanks and backslashes written as \ooo.
        const char *field = line;
        for (int skipped = 0; skipped < 4 && field != nullptr; ++skipped)
            if ((field = std::strchr(field, ' ')) != nullptr)
                ++field;
        if (field == nullptr)
            return true;
        char point[8192];
        std::size_t length = 0;
        for (; *field != ' ' && *field != '\0' && length < sizeof point - 1; ++field)
            if (field[0] == '\\' && field[1] >= '0' && field[1] <= '3' &&
                field[2] != '\0' && field[3] != '\0') {
                point[length++] = static_cast<char>(
                    (field[1] - '0') * 64 + (field[2] - '0') * 8 + (field[3] - '0'));
                field += 3;
            } else
                point[length++] = *field;
        point[length] = '\0';
        if (std::strcmp(point, path) == 0)
            found = Mounted::yes;
        return found == Mounted::no;
    });
    return read_table ? found : Mounted::unknown;
}
#endif

// Whether NAME is the root of a mount: on Linux a file can be mounted on
// another, and both names then show one file. statx says, where its mask
// shows it can (5.8 and later); elsewhere the mount table does. statx is
// called directly, as not every C library declares it.
Mounted mounted_on(const char *name)
{
#if defined(__linux__)
#if defined(SYS_statx) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx st;
    if (syscall(SYS_statx, AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) ==
            0 &&
        (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? Mounted::yes
                                                                : Mounted::no;
#endif
    return in_mount_table(name);
#else
    (void)name;
    return Mounted::no;
#endif
}

// Whether the two names are one file, as a move cut short between link and
// unlink leaves it: one inode under both. The count of links does not
// tell: a share's client may still show the count from before the link
// (SMB's, for a second), and a file mounted on a name shows its own count,
// which links elsewhere raise. Where either name is the root of a mount,
// the two are never taken for a move cut short: removing the old name
// would leave the file only under the mount, and nowhere once it is gone.
// Where the system cannot tell whether either is mounted, nor can the tool.
enum class OneFile { no, yes, cannot_tell };
OneFile one_file_two_links(const char *a, const char *b)
{
    struct stat sa, sb;
    if (lstat(a, &sa) != 0 || lstat(b, &sb) != 0 || sa.st_dev != sb.st_dev ||
        sa.st_ino != sb.st_ino)
        return OneFile::no;
    Mounted first = mounted_on(a), second = mounted_on(b);
    if (first == Mounted::yes || second == Mounted::yes)
        return OneFile::no;
    if (first == Mounted::unknown || second == Mounted::unknown)
        return OneFile::cannot_tell;
    return OneFile::yes;
}

// What a new name already taken means: both names on one file are what a
// move cut short between link and unlink leaves, and dropping the old name
// finishes it; where the old name is gone by now, the old file was moved
// there by another run in the folder at the same moment. Else the new name
// is another file's, and the move is refused. Returns 0 or the errno.
int taken_new_name(const char *from, const char *to)
{
    switch (one_file_two_links(from, to)) {
    case OneFile::yes:
        return drop_old_name(from);
    case OneFile::cannot_tell:
        message("cannot rename '%s' to '%s': %s; the two are one file, and the system "
                "cannot tell whether either name is a mount: if neither is, remove '%s' "
                "to finish the move",
                from, to, std::strerror(EEXIST), from);
        return reported;
    case OneFile::no:
        break;
    }
    if (gone(from))
        return ENOENT;
    return EEXIST;
}

// NAME as the folder spells it, into SPELT: on a filesystem that ignores
// case, the entry that NAME finds may be spelt otherwise.
void name_in_folder(const char *name, char (&spelt)[256])
{
    std::snprintf(spelt, sizeof spelt, "%s", name);
    DIR *folder = opendir(".");
    if (folder == nullptr)
        return;
    while (const dirent *entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, name) == 0) {
            std::snprintf(spelt, sizeof spelt, "%s", name);
            break;
        }
        if (strcasecmp(entry->d_name, name) == 0)
            std::snprintf(spelt, sizeof spelt, "%s", entry->d_name);
    }
    closedir(folder);
}

// Whether two names that one_file_two_links tells apart may still be one
// file: where a FUSE daemon gives out the inode numbers, as sshfs does, a
// file with two names can show two numbers. Two regular files of one size
// are then what a move cut short between link and unlink leaves, or a
// stale file that happens to match; nothing here can tell which. Only a
// filesystem not seen to lack links can leave one so.
bool may_be_one_file(const char *a, const char *b)
{
#if defined(__linux__)
    struct stat sa, sb;
    struct statfs where;
    return run.may_link && lstat(a, &sa) == 0 && lstat(b, &sb) == 0 &&
           S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_size == sb.st_size &&
           statfs(".", &where) == 0 && where.f_type == FUSE_SUPER_MAGIC;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

// The hint for a new name taken where the two may be one file: never
// removed on a guess, the user can compare the two, by the names the
// folder shows.
void report_one_file(const char *from, const char *to)
{
    char old_name[256], new_name[256];
    name_in_folder(from, old_name);
    name_in_folder(to, new_name);
    message("cannot rename '%s' to '%s': %s; if a run was cut short here, '%s' and '%s' "
            "may be one file under two names, which this filesystem cannot show: if both "
            "hold the same data, remove '%s'",
            from, to, std::strerror(EEXIST), old_name, new_name, old_name);
}

} // namespace

Moved move_file(const char *from, const char *to)
{
    int error = move(from, to);
    if (error == EEXIST)
        error = taken_new_name(from, to);
    if (error == 0)
        return moved(Moved::moved);
    if (error == reported)
        return moved(Moved::reported);
    if (error == ENOENT) {
        Moved missing = moved(Moved::old_missing);
        missing.new_there = !gone(to);
        return missing;
    }
    if (error == EEXIST && may_be_one_file(from, to)) {
        report_one_file(from, to);
        return moved(Moved::reported);
    }
    if (error == EEXIST)
        return moved(Moved::new_taken);
    return moved(Moved::refused, std::strerror(error));
}

// What a call answers where this system or this filesystem does not support
// it at all: no no-replace rename, no flush of a directory. ENOTSUP and
// EOPNOTSUPP are one number on Linux and two on macOS and the BSDs.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

const char *folder_name()
{
    static char folder[4096];
    return getcwd(folder, sizeof folder) != nullptr ? folder : ".";
}

// Any folder that can be entered can be renamed in.
bool can_rename_here() { return true; }

// A terminal keeps what was written to it.
int end_run(int status) { return status; }

void write_message(const char *text, std::size_t length)
{
    ssize_t written = write(STDERR_FILENO, text, length);
    (void)written; // a message that cannot be written is lost; the run goes on
}

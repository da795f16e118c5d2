#include "ren.h"
#include "ren_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <linux/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

// Where the C library does not declare renameat2 (musl, glibc before 2.28),
// the system call is made directly.
#if defined(__linux__) && !defined(RENUMBER_PORTABLE_RENAME) &&                          \
    !(defined(__GLIBC__) &&                                                              \
      (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28)))
#include <linux/fs.h>
#define RENUMBER_RENAMEAT2_SYSCALL
#endif

namespace {

// Returns 0, or the errno of the system's atomic rename that refuses an
// existing target; an unsupported one means that this system or this
// filesystem has no such rename.
int rename_noreplace(const char *from, const char *to)
{
#if defined(RENUMBER_PORTABLE_RENAME)
    (void)from;
    (void)to;
    return ENOSYS;
#elif defined(RENUMBER_RENAMEAT2_SYSCALL)
    return syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0
               ? 0
               : errno;
#elif defined(__linux__)
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
#elif defined(__APPLE__)
    return renamex_np(from, to, RENAME_EXCL) == 0 ? 0 : errno;
#elif defined(AT_RENAME_NOREPLACE)
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, AT_RENAME_NOREPLACE) == 0 ? 0 : errno;
#else
    (void)from;
    (void)to;
    return ENOSYS;
#endif
}

// What a call answers where this system or this filesystem does not support
// it at all: no no-replace rename, no flush of a directory. ENOTSUP and
// EOPNOTSUPP are one number on Linux and two on macOS and the BSDs.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// How linkat's errors are sorted. A new name already taken (EEXIST), and
// every error that a rename would meet as well (a missing old name, no
// permission, a read-only filesystem, no space, ...), are reported. Those
// of this table mean that this filesystem cannot make this link, and the
// checked rename is tried instead.
constexpr int no_link_errors[] = {
    EPERM,      // POSIX: the filesystem has no hard links (FAT, FUSE today);
                // but see refused_for_this_file
    EMLINK,     // the file has all the links it may have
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

// Linux answers EPERM as well for a link to a folder, and, under
// fs.protected_hardlinks, to a file that another user owns: a refusal of
// this one name, after which the filesystem still has hard links for the
// names after it.
bool refused_for_this_file(const char *from)
{
    struct stat st;
    return lstat(from, &st) == 0 && (S_ISDIR(st.st_mode) || st.st_uid != geteuid());
}

// All the renames of a run are in one folder, so on one filesystem: once it
// has said that it has no no-replace rename, or no hard links, it is not
// asked again. Once a link has been made, the filesystem has them, and a
// link refused later is that file's alone.
bool noreplace_rename_here = true;
bool hard_links_here = true;
bool linked_here = false;

// Whether an old name was found, or could have been, in this run.
bool found_old_name = false;

// Removes the old name of a file that the new name already holds. The old
// name may be gone already: another run in the folder finished the move.
int drop_old_name(const char *from)
{
    return unlink(from) == 0 || errno == ENOENT ? 0 : errno;
}

// The error rename(2) gives where the folder is sticky (as /tmp) and the
// user owns neither the file nor the folder, and has no power over either;
// else 0. A link is allowed there, but neither of the two names could then
// be removed, so the move must not begin. The folder is looked at once a
// run, and a file only in such a folder.
int sticky_refusal(const char *from)
{
    static const bool others_sticky_folder = [] {
        struct stat folder;
        return geteuid() != 0 && stat(".", &folder) == 0 &&
               (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != geteuid();
    }();
    struct stat file;
    return others_sticky_folder && lstat(from, &file) == 0 && file.st_uid != geteuid()
               ? EPERM
               : 0;
}

// Returns 0 or the errno that stopped the move. Plain rename(2) replaces an
// existing target, so it is the last resort, after a check for the target.
int move(const char *from, const char *to)
{
    if (noreplace_rename_here) {
        int error = rename_noreplace(from, to);
        if (!unsupported(error))
            return error;
        noreplace_rename_here = false;
    }

    // A hard link refuses an existing target atomically. linkat without
    // AT_SYMLINK_FOLLOW links a symbolic link itself, where link(2) may
    // follow it. If the run dies before the unlink, both names remain. An
    // old name that cannot be removed after the link has its link undone,
    // so that a refused move changes nothing.
    if (hard_links_here) {
        if (int refused = sticky_refusal(from))
            return refused;
        if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
            linked_here = true;
            int error = drop_old_name(from);
            if (error != 0)
                unlink(to);
            return error;
        }
        int error = errno;
        if (!no_hard_link(error))
            return error;
        if (!linked_here && !(error == EPERM && refused_for_this_file(from)))
            hard_links_here = false;
    }

    struct stat st;
    if (lstat(to, &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return rename(from, to) == 0 ? 0 : errno;
}

// Whether NAME is the root of a mount: on Linux a file can be mounted on
// another, and both names then show one file. statx is called directly, as
// not every C library declares it.
bool mounted_on(const char *name)
{
#if defined(__linux__) && defined(SYS_statx) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx st;
    return syscall(SYS_statx, AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
                   &st) == 0 &&
           (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    (void)name;
    return false;
#endif
}

// Whether the two names are one file, as a move cut short between link and
// unlink leaves it: one inode with two links. One with a single link is a
// mount of one name on the other, and removing a name would lose the file.
// A share's client may still show the count of links from before the link
// (SMB's, for a second), so there a single link counts too, unless either
// name is a mount.
bool one_file_two_links(const char *a, const char *b)
{
    struct stat sa, sb;
    return lstat(a, &sa) == 0 && lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino &&
           (sa.st_nlink >= 2 || (!mounted_on(a) && !mounted_on(b)));
}

bool gone(const char *name)
{
    struct stat st;
    return lstat(name, &st) != 0 && errno == ENOENT;
}

// NAME as the folder spells it: on a filesystem that ignores case, the
// entry that NAME finds may be spelt otherwise.
std::string name_in_folder(const char *name)
{
    std::string found = name;
    DIR *folder = opendir(".");
    if (folder == nullptr)
        return found;
    while (const dirent *entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, name) == 0) {
            found = name;
            break;
        }
        if (strcasecmp(entry->d_name, name) == 0)
            found = entry->d_name;
    }
    closedir(folder);
    return found;
}

// Whether two names that one_file_two_links tells apart may still be one
// file: where a FUSE daemon gives out the inode numbers, as sshfs does, a
// file with two names can show two numbers. Two regular files of one size
// are then what a move cut short between link and unlink leaves, or a
// stale file that happens to match; nothing here can tell which. Only a
// filesystem that makes links can leave one so.
bool may_be_one_file(const char *a, const char *b)
{
#if defined(__linux__)
    struct stat sa, sb;
    struct statfs where;
    return hard_links_here && lstat(a, &sa) == 0 && lstat(b, &sb) == 0 &&
           S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_size == sb.st_size &&
           statfs(".", &where) == 0 && where.f_type == FUSE_SUPER_MAGIC;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

#if defined(__linux__)
// Whether a directory's fsync leaves renames unwritten on filesystems of
// this type. ntfs3 marks its filesystems with "ntfs" (0x7366746e), which
// <linux/magic.h> does not name.
bool flushes_short(unsigned long type)
{
    return type == MSDOS_SUPER_MAGIC || type == 0x7366746e;
}
#endif

// The new name of the last file a move gave a name, for the flush on SMB.
char last_moved[64];

#if defined(__linux__)
// Whether the filesystem of this type is a share over SMB, in either of
// its dialects' marks.
bool on_smb(unsigned long type)
{
    return type == SMB2_SUPER_MAGIC || type == CIFS_SUPER_MAGIC;
}

// The kernel's SMB client never sends the server a flush for a folder, nor
// for a file open only for reading, so the folder's fsync leaves every
// rename in the server's memory. A file open for writing gets its flush to
// the server, which then fsyncs that file; on the server's ext4, xfs and
// btrfs that writes the renames before it as well. Returns 0 or the errno.
// No file moved, or one that cannot be opened for writing now (a read-only
// share or file, a link, a folder, a FIFO, gone since, or held open by
// another client that shares it for no writer: EBUSY), leaves nothing that
// could ask the server, and is no failure; only a failed flush is.
int flush_share()
{
    if (last_moved[0] == '\0')
        return 0;
    // Never blocks on a FIFO, and never follows a link.
    int fd = open(last_moved, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    int error = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0 ? errno : 0;
    close(fd);
    return error;
}
#endif

// Writes the directory open as fd to the disk. Returns 0 or the errno.
int flush(int fd)
{
#if defined(__linux__)
    // On vfat and ntfs3 a directory's fsync leaves entries renamed in it
    // unwritten: after a power cut files are back under their old names, or
    // on ntfs3 under none. Only a flush of the whole filesystem writes them
    // all, but syncfs ends without flushing the drive's cache, so it comes
    // first: the fsync after it ends in that flush, and no write it caused
    // is left in a cache that the power takes. syncfs is called directly, as
    // not every C library declares it.
    struct statfs where;
    bool known = fstatfs(fd, &where) == 0;
    if (known && flushes_short(where.f_type) && syscall(SYS_syncfs, fd) != 0)
        return errno;
    if (known && on_smb(where.f_type))
        return fsync(fd) == 0 || unsupported(errno) ? flush_share() : errno;
#endif
#if defined(__APPLE__)
    // macOS's fsync leaves the data in the drive's cache; F_FULLFSYNC asks
    // the drive to write it out. Where a filesystem has no such call, fsync
    // is the most there is.
    if (fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    if (!unsupported(errno))
        return errno;
#endif
    return fsync(fd) == 0 ? 0 : errno;
}

// Writes the filesystem that the file open as fd is on to the disk, for a
// folder that cannot be opened. Returns 0 or the errno. On Linux syncfs
// writes the whole filesystem, the folder with it; a share is asked as the
// folder's flush would ask it. Elsewhere the file's own fsync is the most
// there is.
int flush_filesystem(int fd)
{
#if defined(__linux__)
    struct statfs where;
    if (fstatfs(fd, &where) == 0 && on_smb(where.f_type))
        return flush_share();
    return syscall(SYS_syncfs, fd) == 0 ? 0 : errno;
#else
    return fsync(fd) == 0 ? 0 : errno;
#endif
}

} // namespace

bool ren(char *line)
{
    const char *from, *to;
    if (!split_ren_line(line, &from, &to)) {
        std::fprintf(stderr,
                     "renumber: cannot carry out '%s': not of the form 'ren OLD NEW'\n",
                     line);
        return false;
    }

    int error = move(from, to);
    // Both names on one file is what a move cut short between link and
    // unlink leaves; dropping the old name finishes it. A new name taken
    // where the old one is gone by now was the old file's, moved there by
    // another run in the folder at the same moment.
    if (error == EEXIST && one_file_two_links(from, to))
        error = drop_old_name(from);
    else if (error == EEXIST && gone(from))
        error = ENOENT;
    if (error != ENOENT)
        found_old_name = true;
    if (error == 0) {
        // The names are the line's own, short enough for the buffer.
        std::snprintf(last_moved, sizeof last_moved, "%s", to);
        return true;
    }

    // Never removed on a guess: the user can compare the two, by the names
    // the folder shows.
    if (error == EEXIST && may_be_one_file(from, to)) {
        std::string old_name = name_in_folder(from), new_name = name_in_folder(to);
        std::fprintf(stderr,
                     "renumber: cannot rename '%s' to '%s': %s; if a run was cut short "
                     "here, '%s' and '%s' may be one file under two names, which this "
                     "filesystem cannot show: if both hold the same data, remove '%s'\n",
                     from, to, std::strerror(error), old_name.c_str(), new_name.c_str(),
                     old_name.c_str());
        return false;
    }
    std::fprintf(stderr, "renumber: cannot rename '%s' to '%s': %s\n", from, to,
                 std::strerror(error));
    return false;
}

bool flush_renames()
{
    int error = 0;
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        error = flush(fd);
        close(fd);
    } else if (last_moved[0] != '\0') {
        // A folder the user may write in and enter, but not read (a drop
        // box), cannot be opened: a file just renamed in it can, and the
        // flush of its whole filesystem writes the folder too.
        int opened = errno;
        int file =
            open(last_moved, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (file < 0) {
            std::fprintf(
                stderr,
                "renumber: the renames in '%s' were made, but cannot be confirmed "
                "on disk: the folder cannot be opened: %s\n",
                folder_name().c_str(), std::strerror(opened));
            return false;
        }
        error = flush_filesystem(file);
        close(file);
    }
    if (error == 0 || unsupported(error))
        return true;
    std::fprintf(stderr, "renumber: cannot write the renames in '%s' to disk: %s\n",
                 folder_name().c_str(), std::strerror(error));
    return false;
}

std::string folder_name()
{
    char folder[4096];
    return getcwd(folder, sizeof folder) != nullptr ? folder : ".";
}

bool found_any_old_name() { return found_old_name; }

// Any folder that can be entered can be renamed in.
bool can_rename_here() { return true; }

// A terminal keeps what was written to it.
int end_run(int status) { return status; }

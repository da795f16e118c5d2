#include "ren.h"
#include "ren_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

namespace {

// How the flush of a folder must go on a filesystem.
enum class Rule {
    // The folder's fsync writes its entries.
    plain,
    // The folder's fsync leaves entries renamed in it unwritten: after a
    // power cut files are back under their old names, or on ntfs3 under
    // none. Only a flush of the whole filesystem writes them all, but that
    // ends without flushing the drive's cache, so it comes first: the
    // folder's fsync after it ends in that flush, and no write it caused is
    // left in a cache that the power takes.
    whole_filesystem_first,
    // The kernel's SMB client never sends the server a flush for a folder,
    // nor for a file open only for reading, so the folder's fsync leaves
    // every rename in the server's memory. A file open for writing gets its
    // flush to the server, which then fsyncs that file; on the server's
    // ext4, xfs and btrfs that writes the renames before it as well.
    share_file_too,
};

#if defined(__linux__)
// The filesystems whose flush is not plain, by the type statfs gives.
constexpr struct {
    unsigned long type;
    Rule rule;
} rules[] = {
    {MSDOS_SUPER_MAGIC, Rule::whole_filesystem_first}, // vfat
    // ntfs3 marks its filesystems "ntfs", which <linux/magic.h> does not name.
    {0x7366746e, Rule::whole_filesystem_first},
    {SMB2_SUPER_MAGIC, Rule::share_file_too},
    {CIFS_SUPER_MAGIC, Rule::share_file_too},
};
#endif

// The rule for the filesystem of the file or folder open as fd.
Rule rule_for(int fd)
{
#if defined(__linux__)
    struct statfs where;
    if (fstatfs(fd, &where) == 0)
        for (const auto &known : rules)
            if (static_cast<unsigned long>(where.f_type) == known.type)
                return known.rule;
#else
    (void)fd;
#endif
    return Rule::plain;
}

// Writes the whole filesystem that fd is on. Returns 0 or the errno. Linux
// has syncfs, called directly as not every C library declares it;
// elsewhere the file's own fsync is the most there is.
int flush_whole_filesystem(int fd)
{
#if defined(__linux__)
    return syscall(SYS_syncfs, fd) == 0 ? 0 : errno;
#else
    return fsync(fd) == 0 ? 0 : errno;
#endif
}

// fsync, down to the disk. macOS's fsync leaves the data in the drive's
// cache; F_FULLFSYNC asks the drive to write it out. Where a filesystem has
// no such call, fsync is the most there is. Returns 0 or the errno.
int fsync_to_disk(int fd)
{
#if defined(__APPLE__)
    if (fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    if (!unsupported(errno))
        return errno;
#endif
    return fsync(fd) == 0 ? 0 : errno;
}

// Asks the share's server to write the renames, through the file last
// moved, open for writing. Returns 0 or the errno. No file moved, or one
// that cannot be opened for writing now (a read-only share or file, a
// link, a folder, a FIFO, gone since, or held open by another client that
// shares it for no writer: EBUSY), leaves nothing that could ask the
// server, and is no failure; only a failed flush is.
int flush_share()
{
    const char *last = moved_before(0);
    if (last == nullptr)
        return 0;
    // Never blocks on a FIFO, and never follows a link.
    int fd = open(last, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    int error = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0 ? errno : 0;
    close(fd);
    return error;
}

// Writes the folder open as fd to the disk. Returns 0 or the errno.
int flush_folder(int fd)
{
    switch (rule_for(fd)) {
    case Rule::plain:
        break;
    case Rule::whole_filesystem_first:
        if (int error = flush_whole_filesystem(fd))
            return error;
        break;
    case Rule::share_file_too:
        return fsync(fd) == 0 || unsupported(errno) ? flush_share() : errno;
    }
    return fsync_to_disk(fd);
}

// Writes the folder through a file in it, open as fd, for a folder that
// cannot be opened: the flush of the whole filesystem writes the folder
// too; a share is asked as the folder's flush would ask it. Returns 0 or
// the errno.
int flush_through_file(int fd)
{
    return rule_for(fd) == Rule::share_file_too ? flush_share()
                                                : flush_whole_filesystem(fd);
}

} // namespace

bool flush_renames()
{
    int error = 0;
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        error = flush_folder(fd);
        close(fd);
    } else if (moved_before(0) != nullptr) {
        // A folder the user may write in and enter, but not read (a drop
        // box), cannot be opened: a file just renamed in it can, the last
        // of them that opens (not a link, nor one gone or unreadable since).
        int opened = errno;
        int file = -1;
        for (unsigned back = 0; file < 0 && moved_before(back) != nullptr; ++back)
            file = open(moved_before(back),
                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (file < 0) {
            message("the renames in '%s' were made, but cannot be confirmed on disk: the "
                    "folder cannot be opened: %s",
                    folder_name(), std::strerror(opened));
            return false;
        }
        error = flush_through_file(file);
        close(file);
    }
    if (error == 0 || unsupported(error))
        return true;
    message("cannot write the renames in '%s' to disk: %s", folder_name(),
            std::strerror(error));
    return false;
}

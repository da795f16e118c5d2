// The POSIX side of src/system.h's flush: each filesystem's rule for writing
// a folder's renames to the disk, through the folder or through a file
// renamed in it.
#include "ren_posix.h"
#include "system.h"

#include <cerrno>
#include <cstdio>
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

// The rule for the filesystem of the current folder, which need not be
// opened to be asked.
Rule rule_here()
{
#if defined(__linux__)
    struct statfs where;
    if (statfs(".", &where) == 0)
        for (const auto &known : rules)
            if (static_cast<unsigned long>(where.f_type) == known.type)
                return known.rule;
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

// The flush of fd down to the disk, after what came before it ended with
// ERROR, and fd closed: done, where the system has no such flush too.
Flushed to_disk(int fd, int error)
{
    if (error == 0 || unsupported(error))
        error = fsync_to_disk(fd);
    close(fd);
    if (error == 0 || unsupported(error))
        return flushed(Flushed::done);
    return flushed(Flushed::failed, std::strerror(error));
}

} // namespace

Flushed flush_folder()
{
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder the user may write in and enter, but not read (a drop box),
    // cannot be opened: a file just renamed in it can.
    if (fd < 0) {
        return flushed(Flushed::through_file,
                       std::string("the folder cannot be opened: ") +
                           std::strerror(errno));
    }
    int error = 0;
    switch (rule_here()) {
    case Rule::plain:
        break;
    case Rule::whole_filesystem_first:
        error = flush_whole_filesystem(fd);
        break;
    case Rule::share_file_too:
        error = fsync(fd) == 0 ? 0 : errno;
        close(fd);
        if (error != 0 && !unsupported(error))
            return flushed(Flushed::failed, std::strerror(error));
        return flushed(Flushed::through_file, "no file renamed in it could be opened for "
                                              "writing, which its server needs");
    }
    return to_disk(fd, error);
}

// The file is opened for writing on a share, whose server flushes only such
// a file, else for reading; never followed if it is a link, never waited on
// if it is a FIFO. A flush of the whole filesystem writes the folder, and
// the file's own flush after it reaches the drive's cache: each filesystem
// gets the whole of its rule, as the folder's flush would.
Flushed flush_file(const char *name)
{
    Rule rule = rule_here();
    int fd = open(name, (rule == Rule::share_file_too ? O_WRONLY : O_RDONLY) |
                            O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        return flushed(Flushed::skipped);
    return to_disk(fd, rule == Rule::share_file_too ? 0 : flush_whole_filesystem(fd));
}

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

// fd's flush down to the disk, after a flush of its whole filesystem that
// ended with SYNCED (0, an errno, or -1 where none was asked), and fd
// closed. Returns 0 where either wrote it, else the errno: the failure, or
// one that says neither is supported here.
int to_disk(int fd, int synced)
{
    int error = synced > 0 && !unsupported(synced) ? synced : fsync_to_disk(fd);
    close(fd);
    return unsupported(error) && synced == 0 ? 0 : error;
}

// WHAT, and the C library's words for ERROR, which are a line at most; good
// until the next call.
const char *why(const char *what, int error)
{
    static char reason[512];
    std::snprintf(reason, sizeof reason, "%s: %s", what, std::strerror(error));
    return reason;
}

} // namespace

// A folder whose flush is not supported here may still be written through
// a file renamed in it; only where neither is supported is there nothing
// more to ask.
Flushed flush_folder()
{
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder the user may write in and enter, but not read (a drop box),
    // cannot be opened: a file just renamed in it can.
    if (fd < 0)
        return flushed(Flushed::through_file, why("the folder cannot be opened", errno));
    int error = 0;
    switch (rule_here()) {
    case Rule::plain:
        error = to_disk(fd, -1);
        break;
    case Rule::whole_filesystem_first:
        error = to_disk(fd, flush_whole_filesystem(fd));
        break;
    case Rule::share_file_too:
        error = fsync(fd) == 0 ? 0 : errno;
        close(fd);
        if (error != 0 && !unsupported(error))
            return flushed(Flushed::failed, std::strerror(error));
        return flushed(Flushed::through_file, "no file renamed in it could be opened for "
                                              "writing, which its server needs");
    }
    if (unsupported(error))
        return flushed(Flushed::through_file, why("the folder cannot be flushed", error));
    return error == 0 ? flushed(Flushed::done)
                      : flushed(Flushed::failed, std::strerror(error));
}

// Only a regular file is opened, asked before and checked again on the
// descriptor: opening a device can have effects of its own (a tape
// rewinds), and a FIFO would wait for a writer. It is opened for writing
// on a share, whose server flushes only such a file, else for reading;
// never followed if it is a link. A flush of the whole filesystem writes
// the folder, and the file's own flush after it reaches the drive's cache:
// each filesystem gets the whole of its rule, as the folder's flush would.
// Where neither is supported, nothing on that filesystem can do better.
Flushed flush_file(const char *name)
{
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return flushed(Flushed::skipped);
    Rule rule = rule_here();
    int fd = open(name, (rule == Rule::share_file_too ? O_WRONLY : O_RDONLY) |
                            O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        return flushed(Flushed::skipped);
    int error =
        to_disk(fd, rule == Rule::share_file_too ? -1 : flush_whole_filesystem(fd));
    return error == 0 || unsupported(error)
               ? flushed(Flushed::done)
               : flushed(Flushed::failed, std::strerror(error));
}

// The POSIX side of src/system.h: each file moved by the first way this
// filesystem has (the atomic no-replace rename, a hard link then the old
// name's removal, or a checked rename), and what a taken new name means.
// The flush is in src/flush_posix.cpp.
#include "ren_posix.h"
#include "system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/stat.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

// Where the C library does not declare renameat2 (musl, glibc before 2.28),
// the system call is made directly.
#if defined(__linux__) && !defined(RENUMBER_PORTABLE_RENAME) &&                          \
    !(defined(__GLIBC__) &&                                                              \
      (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28)))
#define RENUMBER_RENAMEAT2_SYSCALL
#endif

namespace {

// Whether removing an old name after its link is in doubt, as far as the
// folder shows before any link: where it is, no link is made. A folder whose
// own flags say, or cannot say, that it keeps its names; or a sticky folder
// (as /tmp) of another user's, where the names of others' files may be
// kept. The tool does not ask who may act as an owner there: the system's
// rename judges that, and refuses without changing anything.
enum class Folder { unasked, removes_names, may_keep_names, sticky_of_another };

// What the run has learnt of its folder, whose renames are all on one
// filesystem: once that has shown it lacks a way to move, the way is not
// tried again.
struct Run {
    // Not yet seen to lack a no-replace rename.
    bool may_rename_noreplace = true;
    // A no-replace rename has been made: no link will be. Its refusal of a
    // taken new name does not show it works: the kernel looks for the name
    // before it asks the filesystem.
    bool has_renamed_noreplace = false;
    // Not yet seen to lack hard links.
    bool may_link = true;
    // A link has been made: the filesystem has hard links, and a link
    // refused later is that file's alone.
    bool has_linked = false;
    // A link was refused before any was made, for a reason that may be that
    // file's alone: the next refusal so says the filesystem has none.
    bool refused_once = false;
    // What the folder makes of a name removed from it, asked the first time
    // a link is to be made.
    Folder folder = Folder::unasked;
} run;

// What a way of moving answers where it cannot move this file, beside 0
// and an errno: this filesystem has no such way (cannot_here), or not for
// this file, while the files after it may still go so (cannot_this_file);
// or where a link was made whose old name could not be removed after it,
// and the answer says what was left (linked).
constexpr int cannot_here = -1;
constexpr int cannot_this_file = -2;
constexpr int linked = -3;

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

// What a refused link says of the filesystem.
enum class Says {
    // Nothing: the move fails with it, as a rename would (a missing old
    // name, a taken new one, no permission, a read-only filesystem, ...).
    nothing,
    // It has no hard links.
    no_links,
    // This file cannot be linked now, while the files after it may be.
    this_file,
    // Either: the file's alone where a link was made before, else the
    // filesystem's once a second file is refused so.
    this_file_or_no_links,
};

// linkat's errors that do not fail the move: the checked rename is tried
// in their place.
constexpr struct {
    int error;
    Says says;
} link_refusals[] = {
    // Not supported, under either of its names; FUSE on older kernels.
    {ENOTSUP, Says::no_links},
    {EOPNOTSUPP, Says::no_links},
    {ENOSYS, Says::no_links},
    // The file has all the links it may have; no inode left for the link,
    // on tmpfs: a rename needs neither.
    {EMLINK, Says::this_file},
    {ENOSPC, Says::this_file},
    // POSIX's answer for a filesystem without hard links (FAT, FUSE today),
    // and Linux's for a link to a folder, to a file that keeps its names by
    // its own flags, or under fs.protected_hardlinks to another's.
    {EPERM, Says::this_file_or_no_links},
    // Some FUSE filesystems' (rclone) for what they do not do, and a real
    // fault of the disk or the network, which may pass.
    {EIO, Says::this_file_or_no_links},
};

Says link_refusal(int error)
{
    for (const auto &refusal : link_refusals)
        if (refusal.error == error)
            return refusal.says;
    return Says::nothing;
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

// Whether the current folder keeps the names in it by its own flags.
enum class Kept { no, yes, cannot_tell };

// The folder's flags, as st shows it: immutable, or append-only, under
// which no name in it may be removed. Linux asks the filesystem, by statx
// where its mask says it tells (without the right to read the folder), else
// by FS_IOC_GETFLAGS on the folder opened; a filesystem that has no such
// call has no such flags. macOS and the BSDs show the flags in stat.
Kept folder_keeps_names(const struct stat &st)
{
#if defined(__linux__)
    (void)st;
#if defined(SYS_statx) && defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
    constexpr unsigned long long keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx attributes;
    if (syscall(SYS_statx, AT_FDCWD, ".", 0, STATX_BASIC_STATS, &attributes) == 0 &&
        (attributes.stx_attributes_mask & keeping) == keeping)
        return (attributes.stx_attributes & keeping) != 0 ? Kept::yes : Kept::no;
#endif
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Kept::cannot_tell;
    int flags = 0;
    int error = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    close(fd);
    if (error == ENOTTY || unsupported(error))
        return Kept::no;
    if (error != 0)
        return Kept::cannot_tell;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0 ? Kept::yes : Kept::no;
#elif defined(UF_APPEND) && defined(SF_APPEND)
    return (st.st_flags & (UF_APPEND | SF_APPEND | UF_IMMUTABLE | SF_IMMUTABLE)) != 0
               ? Kept::yes
               : Kept::no;
#else
    (void)st;
    return Kept::cannot_tell;
#endif
}

Folder folder_kind()
{
    struct stat folder;
    if (stat(".", &folder) != 0 || folder_keeps_names(folder) != Kept::no)
        return Folder::may_keep_names;
    if ((folder.st_mode & S_ISVTX) != 0 && folder.st_uid != geteuid())
        return Folder::sticky_of_another;
    return Folder::removes_names;
}

// Whether the removal of FROM after its link is in doubt: see Folder. A
// file of the user's own in another's sticky folder is not, by the uid
// alone; one that cannot be looked at is.
bool removal_in_doubt(const char *from)
{
    if (run.folder == Folder::unasked)
        run.folder = folder_kind();
    struct stat file;
    switch (run.folder) {
    case Folder::may_keep_names:
        return true;
    case Folder::sticky_of_another:
        return lstat(from, &file) != 0 || file.st_uid != geteuid();
    case Folder::unasked:
    case Folder::removes_names:
        break;
    }
    return false;
}

// A hard link refuses an existing new name atomically; then the old name
// goes. linkat without AT_SYMLINK_FOLLOW links a symbolic link itself,
// where link(2) may follow it. If the run dies before the unlink, both
// names remain. Where the removal is in doubt before the link, no link is
// made. An old name that cannot be removed after the link, for a reason
// the folder did not show (a server's own rules), has its link undone, so
// that a refused move changes nothing; where even that is refused, both
// names are left. Returns 0, an errno, cannot_here, cannot_this_file, or
// linked with AFTER saying what was left.
int link_then_unlink(const char *from, const char *to, Moved &after)
{
    if (removal_in_doubt(from))
        return cannot_this_file;
    if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
        run.has_linked = true;
        int error = drop_old_name(from);
        if (error == 0)
            return 0;
        after.reason = std::strerror(error);
        if (unlink(to) == 0) {
            after.kind = Moved::link_undone;
            return linked;
        }
        after.kind = Moved::two_names;
        after.undo_reason = std::strerror(errno);
        // One file under two names is as many as a run may leave: no link
        // more.
        run.may_link = false;
        return linked;
    }
    int error = errno;
    switch (link_refusal(error)) {
    case Says::nothing:
        return error;
    case Says::no_links:
        return cannot_here;
    case Says::this_file:
        return cannot_this_file;
    case Says::this_file_or_no_links:
        if (run.has_linked || !run.refused_once) {
            run.refused_once = true;
            return cannot_this_file;
        }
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
// stopped the move; linked where AFTER holds what a link left.
int move(const char *from, const char *to, Moved &after)
{
    if (run.may_rename_noreplace) {
        int result = rename_noreplace(from, to);
        run.has_renamed_noreplace |= result == 0;
        if (result != cannot_here)
            return result;
        run.may_rename_noreplace = false;
    }
    if (run.may_link) {
        int result = link_then_unlink(from, to, after);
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
// The id of the mount that NAME is on, crossing a mount on NAME itself, by
// name_to_handle_at (2.6.39), for a filesystem that gives handles; false
// where it cannot be had so.
bool mount_id_by_handle(const char *name, int &id)
{
#if defined(SYS_name_to_handle_at)
    struct {
        unsigned int bytes;
        int type;
        unsigned char handle[128];
    } handle = {sizeof handle.handle, 0, {}};
    return syscall(SYS_name_to_handle_at, AT_FDCWD, name, &handle, &id, 0) == 0;
#else
    (void)name;
    (void)id;
    return false;
#endif
}

// The same, by the mnt_id that /proc/self/fdinfo shows for a descriptor of
// NAME opened as a path alone (3.15), for any filesystem.
bool mount_id_by_fdinfo(const char *name, int &id)
{
    int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char path[64], text[1024];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    int info = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t got = info < 0 ? -1 : read(info, text, sizeof text - 1);
    if (info >= 0)
        close(info);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char *field = std::strstr(text, "\nmnt_id:");
    return field != nullptr && std::sscanf(field, "\nmnt_id: %d", &id) == 1;
}
#endif

// Whether NAME is the root of a mount: on Linux a file can be mounted on
// another, and both names then show one file. statx says, where its mask
// shows it can (5.8 and later); on older kernels, or where statx is
// blocked, NAME's mount id against the folder's, each by the first way
// that gives both. statx is called directly, as not every C library
// declares it. Nowhere is the mount table read by path.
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
    using MountId = bool (*)(const char *, int &);
    constexpr MountId ways[] = {mount_id_by_handle, mount_id_by_fdinfo};
    for (MountId mount_id : ways) {
        int folder, file;
        if (mount_id(".", folder) && mount_id(name, file))
            return folder == file ? Mounted::no : Mounted::yes;
    }
    return Mounted::unknown;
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
    // A name gone while it was asked about, as another run in the folder
    // finishes the move, leaves no two names to tell apart.
    if (first == Mounted::unknown || second == Mounted::unknown)
        return gone(a) || gone(b) ? OneFile::no : OneFile::cannot_tell;
    return OneFile::yes;
}

// Whether two names that one_file_two_links tells apart may still be one
// file: where a FUSE daemon gives out the inode numbers, as sshfs does, a
// file with two names can show two numbers. Two regular files of one size
// are then what a move cut short between link and unlink leaves, or a
// stale file that happens to match; nothing here can tell which. Only a run
// that links could have left one so.
bool may_be_one_file(const char *a, const char *b)
{
#if defined(__linux__)
    struct stat sa, sb;
    struct statfs where;
    return !run.has_renamed_noreplace && run.may_link && lstat(a, &sa) == 0 &&
           lstat(b, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
           sa.st_size == sb.st_size && statfs(".", &where) == 0 &&
           where.f_type == FUSE_SUPER_MAGIC;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

// What a new name already taken means: both names on one file are what a
// move cut short between link and unlink leaves, and dropping the old name
// finishes it; where the old name is gone by now, the old file was moved
// there by another run in the folder at the same moment. Else the new name
// is another file's, and the move is refused.
Moved taken_new_name(const char *from, const char *to)
{
    switch (one_file_two_links(from, to)) {
    case OneFile::yes:
        if (int error = drop_old_name(from))
            return moved(Moved::cut_short, std::strerror(error));
        return moved(Moved::moved);
    case OneFile::cannot_tell:
        return moved(Moved::one_file_unsure);
    case OneFile::no:
        break;
    }
    if (gone(from)) {
        Moved missing = moved(Moved::old_missing);
        missing.new_there = true;
        return missing;
    }
    Moved taken = moved(Moved::new_taken);
    taken.may_be_one_file = may_be_one_file(from, to);
    return taken;
}

Moved answer(const char *from, const char *to)
{
    Moved after = moved(Moved::refused);
    int error = move(from, to, after);
    if (error == linked)
        return after;
    if (error == 0)
        return moved(Moved::moved);
    if (error == EEXIST)
        return taken_new_name(from, to);
    if (error == ENOENT) {
        Moved missing = moved(Moved::old_missing);
        missing.new_there = !gone(to);
        return missing;
    }
    return moved(Moved::refused, std::strerror(error));
}

} // namespace

Moved move_file(const char *from, const char *to)
{
    Moved outcome = answer(from, to);
    outcome.links = run.has_linked                               ? Links::made
                    : run.has_renamed_noreplace || !run.may_link ? Links::none
                                                                 : Links::unknown;
    return outcome;
}

// An entry's name is 255 bytes at most.
const char *spelt(const char *name)
{
    static char found[256];
    std::snprintf(found, sizeof found, "%s", name);
    DIR *folder = opendir(".");
    if (folder == nullptr)
        return found;
    while (const dirent *entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, name) == 0) {
            std::snprintf(found, sizeof found, "%s", name);
            break;
        }
        if (strcasecmp(entry->d_name, name) == 0)
            std::snprintf(found, sizeof found, "%s", entry->d_name);
    }
    closedir(folder);
    return found;
}

// What a call answers where this system or this filesystem does not support
// it at all: no no-replace rename, no flush of a directory. ENOTSUP and
// EOPNOTSUPP are one number on Linux and two on macOS and the BSDs.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

namespace {

// TEXT put before the text at PATH, whose USED bytes end in its zero, in
// the CAPACITY bytes there, grown as needed. False where there is no
// memory for it.
bool prepend(char *&path, std::size_t &capacity, std::size_t &used, const char *text)
{
    std::size_t length = std::strlen(text);
    if (used + length > capacity) {
        char *grown = static_cast<char *>(std::realloc(path, used + length));
        if (grown == nullptr)
            return false;
        path = grown;
        capacity = used + length;
    }
    std::memmove(path + length, path, used);
    std::memcpy(path, text, length);
    used += length;
    return true;
}

// The name of the folder that AT shows, as its parent UP lists it, by its
// device and inode, put before PATH. False where it is not found.
bool name_in(int up, const struct stat &at, char *&path, std::size_t &capacity,
             std::size_t &used)
{
    int listed = dup(up);
    if (listed < 0)
        return false;
    DIR *folder = fdopendir(listed);
    if (folder == nullptr) {
        close(listed);
        return false;
    }
    bool found = false;
    for (const dirent *entry; !found && (entry = readdir(folder)) != nullptr;) {
        struct stat st;
        found = std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0 &&
                fstatat(up, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_dev == at.st_dev && st.st_ino == at.st_ino;
        if (found)
            found = prepend(path, capacity, used, entry->d_name) &&
                    prepend(path, capacity, used, "/");
    }
    closedir(folder);
    return found;
}

// The current folder's path into PATH, of CAPACITY bytes, grown as needed,
// found as the C library finds one the kernel's getcwd cannot give, past a
// page: walking up through "..", each folder known in its parent by its
// device and inode. glibc does so itself, musl does not. False where a
// folder on the way cannot be read.
bool walked_path(char *&path, std::size_t &capacity)
{
    std::size_t used = 1;
    path[0] = '\0';
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat at;
    bool found = here >= 0 && fstat(here, &at) == 0;
    while (found) {
        int up = openat(here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(here);
        here = up;
        struct stat parent;
        if (up < 0 || fstat(up, &parent) != 0) {
            found = false;
        } else if (parent.st_dev == at.st_dev && parent.st_ino == at.st_ino) {
            break; // the root
        } else {
            found = name_in(up, at, path, capacity, used);
            at = parent;
        }
    }
    if (here >= 0)
        close(here);
    if (found && path[0] == '\0')
        found = prepend(path, capacity, used, "/");
    return found;
}

} // namespace

const char *folder_name()
{
    static char *folder = nullptr;
    static std::size_t size = 0;
    for (;;) {
        if (folder != nullptr && getcwd(folder, size) != nullptr)
            return folder;
        if (folder != nullptr && errno == ENAMETOOLONG)
            return walked_path(folder, size) ? folder : ".";
        if (folder != nullptr && errno != ERANGE)
            return ".";
        std::size_t larger = size == 0 ? 4096 : 2 * size;
        char *grown = static_cast<char *>(std::realloc(folder, larger));
        if (grown == nullptr)
            return ".";
        folder = grown;
        size = larger;
    }
}

// A reader of the messages that goes away, as head or a pager quit early,
// must not stop the renames: a message that cannot be written is lost, and
// the run goes on.
void begin_run() { std::signal(SIGPIPE, SIG_IGN); }

// Any folder that can be entered can be renamed in.
Here can_rename_here() { return Here::can; }

// Only Windows' interpreters run lines, and only its consoles close with
// the run: a terminal keeps what was written to it.
const char *unfit_interpreter() { return ""; }
bool console_closes_with_run() { return false; }
void wait_for_enter() {}

void to_standard_error(const char *text, std::size_t length)
{
    ssize_t written = write(STDERR_FILENO, text, length);
    (void)written; // a message that cannot be written is lost; the run goes on
}

// Replays the write log of qemu's blklogwrites block driver onto a copy of
// the disk as it was before the log began: the disk that a drive keeping
// writes in its cache holds when the power goes at a chosen point. The
// driver logs each write as it completes, and each flush as it completes,
// so that the log up to a flush entry is what a drive may no longer lose
// (a write that completed while the flush ran stands before it too, which
// the drive may still have lost: a state replayed is one a drive may hold,
// not always the least it may hold). Up to any write entry, it is what a
// drive that keeps each write it acknowledged holds.
//
//   log-replay LOG
//       lists the entries, one a line: INDEX KIND SECTOR COUNT [MARK],
//       KIND being mark, or write, flush, fua and discard joined by commas.
//   log-replay LOG DISK END [SEED]
//       writes every entry before END onto DISK. With SEED, also a random
//       subset of the entries from END up to the next flush entry, the
//       writes that flush would have covered: a drive may have kept any of
//       them, whatever their order. But a FUA write was on the medium the
//       moment it completed, and a write logged after it may have waited
//       for that: where a FUA write is not kept, neither is anything after
//       it. Those kept are applied in the log's order, so that of two
//       writes to one sector the later stays, as on a drive, which never
//       puts an older write over a newer one. Prints those it applied.
//
// The driver has no marks of its own, so the guest makes them: a write
// whose data begins with "renumber-log-mark " and the mark's name, up to a
// newline, put past the filesystem's end. Such a write is listed as the
// mark and never written onto DISK.
//
// The log's layout, from the driver's source, which keeps the kernel's
// dm-log-writes format: sector 0 holds the super block (magic, version,
// entry count, sector size); then each entry is one sector that begins with
// its sector, count, flags and data length, then, unless it is a discard,
// COUNT sectors of the data written. Every number is little-endian. The
// count in the super block is brought up to date at each flush.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t log_magic = 0x6a736677736872;
constexpr std::uint64_t flush_flag = 1, fua_flag = 2, discard_flag = 4;
constexpr char mark_prefix[] = "renumber-log-mark ";

struct Entry {
    std::uint64_t sector, count, flags;
    off_t data;       // where the data written is in the log
    std::string mark; // the name, where the write is a mark
};

[[noreturn]] void fail(const std::string &what, const std::string &reason)
{
    std::fprintf(stderr, "log-replay: %s: %s\n", what.c_str(), reason.c_str());
    std::exit(1);
}

std::uint64_t little_endian(const unsigned char *bytes, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--)
        value = value << 8 | bytes[i];
    return value;
}

// Reads exactly size bytes at offset, or fails naming the file.
void read_at(int fd, const std::string &name, void *buffer, size_t size, off_t offset)
{
    auto *at = static_cast<char *>(buffer);
    while (size > 0) {
        ssize_t got = pread(fd, at, size, offset);
        if (got < 0)
            fail(name, std::strerror(errno));
        if (got == 0)
            fail(name, "ends inside an entry");
        at += got;
        size -= static_cast<size_t>(got);
        offset += got;
    }
}

void write_at(int fd, const std::string &name, const void *buffer, size_t size,
              off_t offset)
{
    const auto *at = static_cast<const char *>(buffer);
    while (size > 0) {
        ssize_t put = pwrite(fd, at, size, offset);
        if (put < 0)
            fail(name, std::strerror(errno));
        at += put;
        size -= static_cast<size_t>(put);
        offset += put;
    }
}

struct Log {
    int fd;
    std::string name;
    std::uint64_t sector_size;
    std::vector<Entry> entries;
};

Log read_log(const std::string &name)
{
    Log log{open(name.c_str(), O_RDONLY | O_CLOEXEC), name, 0, {}};
    if (log.fd < 0)
        fail(name, std::strerror(errno));
    unsigned char super[28];
    read_at(log.fd, name, super, sizeof super, 0);
    if (little_endian(super, 8) != log_magic)
        fail(name, "not a write log (wrong magic number)");
    if (little_endian(super + 8, 8) != 1)
        fail(name, "log version " + std::to_string(little_endian(super + 8, 8)) +
                       ", where 1 is known");
    std::uint64_t count = little_endian(super + 16, 8);
    log.sector_size = little_endian(super + 24, 4);
    if (log.sector_size < 512 || (log.sector_size & (log.sector_size - 1)) != 0)
        fail(name, "sector size " + std::to_string(log.sector_size));

    std::vector<unsigned char> header(log.sector_size);
    auto at = static_cast<off_t>(log.sector_size);
    for (std::uint64_t i = 0; i < count; i++) {
        read_at(log.fd, name, header.data(), header.size(), at);
        Entry entry{little_endian(&header[0], 8), little_endian(&header[8], 8),
                    little_endian(&header[16], 8),
                    at + static_cast<off_t>(log.sector_size), ""};
        if (!(entry.flags & discard_flag) && entry.count > 0) {
            std::vector<char> first(log.sector_size);
            read_at(log.fd, name, first.data(), first.size(), entry.data);
            auto name_at = first.begin() + (sizeof mark_prefix - 1);
            if (std::equal(first.begin(), name_at, mark_prefix))
                entry.mark.assign(name_at, std::find(name_at, first.end(), '\n'));
        }
        at = entry.data;
        if (!(entry.flags & discard_flag))
            at += static_cast<off_t>(entry.count * log.sector_size);
        log.entries.push_back(entry);
    }
    return log;
}

std::string kind(const Entry &entry)
{
    std::string words;
    auto add = [&words](const char *word) {
        if (!words.empty())
            words += ',';
        words += word;
    };
    if (!entry.mark.empty())
        return "mark";
    if (entry.flags & flush_flag)
        add("flush");
    if (entry.flags & discard_flag)
        add("discard");
    else if (entry.count > 0)
        add("write");
    if (entry.flags & fua_flag)
        add("fua");
    return words;
}

// What the entry left on the disk: its data, or zeros where it discarded. A
// mark is no write of the filesystem's.
void apply(const Log &log, const Entry &entry, int disk, const std::string &disk_name)
{
    std::vector<char> data(entry.count * log.sector_size);
    if (data.empty() || !entry.mark.empty())
        return;
    if (!(entry.flags & discard_flag))
        read_at(log.fd, log.name, data.data(), data.size(), entry.data);
    write_at(disk, disk_name, data.data(), data.size(),
             static_cast<off_t>(entry.sector * log.sector_size));
}

std::uint64_t number(const char *text, const char *what)
{
    char *end;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || *text == '-')
        fail(text, std::string("not a number for ") + what);
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: log-replay LOG\n"
                             "       log-replay LOG DISK END [SEED]\n");
        return 2;
    }
    Log log = read_log(argv[1]);
    if (argc == 2) {
        for (size_t i = 0; i < log.entries.size(); i++) {
            const Entry &entry = log.entries[i];
            std::printf("%zu %s %llu %llu%s%s\n", i, kind(entry).c_str(),
                        static_cast<unsigned long long>(entry.sector),
                        static_cast<unsigned long long>(entry.count),
                        entry.mark.empty() ? "" : " ", entry.mark.c_str());
        }
        return 0;
    }

    std::string disk_name = argv[2];
    std::uint64_t end = number(argv[3], "END");
    if (end > log.entries.size())
        fail(argv[3],
             "past the log's " + std::to_string(log.entries.size()) + " entries");
    int disk = open(disk_name.c_str(), O_WRONLY | O_CLOEXEC);
    if (disk < 0)
        fail(disk_name, std::strerror(errno));
    for (std::uint64_t i = 0; i < end; i++)
        apply(log, log.entries[i], disk, disk_name);

    if (argc == 5) {
        std::mt19937_64 random(number(argv[4], "SEED"));
        std::vector<std::uint64_t> kept;
        for (std::uint64_t i = end;
             i < log.entries.size() && !(log.entries[i].flags & flush_flag); i++) {
            bool keep = log.entries[i].count > 0 && log.entries[i].mark.empty() &&
                        random() % 2 == 0;
            if (!keep && (log.entries[i].flags & fua_flag))
                break;
            if (keep)
                kept.push_back(i);
        }
        std::printf("applied:");
        for (std::uint64_t i : kept) {
            apply(log, log.entries[i], disk, disk_name);
            std::printf(" %llu", static_cast<unsigned long long>(i));
        }
        std::printf("\n");
    }
    if (fsync(disk) != 0 || close(disk) != 0)
        fail(disk_name, std::strerror(errno));
    return 0;
}

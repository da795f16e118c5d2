// Preloaded by tests/flush-kinds.bats: statfs and fstatfs answer as the
// real calls do, but with the filesystem type that RENUMBER_FAKE_FSTYPE
// names (a number, as <linux/magic.h> has it), so that the flush meant for
// a share or a FAT filesystem can be tried on any disk, in seconds.
#include <cstdlib>
#include <dlfcn.h>
#include <sys/statfs.h>

namespace {

int faked(int answer, struct statfs *st)
{
    const char *type = std::getenv("RENUMBER_FAKE_FSTYPE");
    if (answer == 0 && type != nullptr)
        st->f_type = static_cast<decltype(st->f_type)>(std::strtoul(type, nullptr, 0));
    return answer;
}

template <typename Call> Call real(const char *name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fstatfs(int fd, struct statfs *st)
{
    static auto call = real<int (*)(int, struct statfs *)>("fstatfs");
    return faked(call(fd, st), st);
}

extern "C" int statfs(const char *path, struct statfs *st)
{
    static auto call = real<int (*)(const char *, struct statfs *)>("statfs");
    return faked(call(path, st), st);
}

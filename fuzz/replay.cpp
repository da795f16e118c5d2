// Runs the fuzz target once on each file in the folders named, as libFuzzer
// replays a corpus, so that a build without libFuzzer rechecks the seeds
// with its own compiler. The target aborts on the first wrong answer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    int replayed = 0;
    for (int a = 1; a < argc; ++a) {
        for (const auto &entry : std::filesystem::directory_iterator(argv[a])) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string bytes{std::istreambuf_iterator<char>(file), {}};
            if (!file.is_open() || file.bad()) {
                std::fprintf(stderr, "last_index_replay: cannot read %s\n",
                             entry.path().c_str());
                return 1;
            }
            // Named first, so that the abort of a wrong answer follows its name.
            std::fprintf(stderr, "last_index_replay: %s\n", entry.path().c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()),
                                   bytes.size());
            ++replayed;
        }
    }
    std::printf("last_index_replay: %d inputs, each answered as the rule says\n",
                replayed);
    return replayed > 0 ? 0 : 1;
}

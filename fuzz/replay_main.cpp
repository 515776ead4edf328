// Replays saved fuzz inputs (corpus and every crash input kept) through a fuzz target without
// libFuzzer, so the normal and sanitizer builds run them as ordinary tests.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Passes each file named on the command line, or found directly in a named directory, whole to the
// linked fuzz target; its return value is ignored, so a bad input shows up by crashing the
// process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int ReplayFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // The extra parentheses keep this from parsing as a function declaration. An empty file yields
    // size 0, and data() may then be null.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) != 0) {
            std::fprintf(stderr, "missing %s\n", argv[i]);
            // Counted rather than fatal, so the remaining arguments still run.
            ++failures;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            failures += ReplayFile(argv[i]);
            ++replayed;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        while (dirent* e = dir ? readdir(dir) : nullptr) {
            // Skips "." and ".." as well as hidden files.
            if (e->d_name[0] == '.') continue;
            failures += ReplayFile(std::string(argv[i]) + "/" + e->d_name);
            ++replayed;
        }
        if (dir) closedir(dir);
    }
    std::printf("replayed %d inputs\n", replayed);
    // With no arguments or only empty directories, 0 failures and 0 replayed still exit 1, so a
    // run that tested nothing cannot pass.
    return failures == 0 && replayed > 0 ? 0 : 1;
}

// mkalz, the command: writes the example archive, the benchmark archive, packs files, or splits an
// archive into volumes. Usage errors exit 2, failures 1.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "mkalz.h"

namespace {

constexpr const char* USAGE =
    "usage: mkalz example OUT.alz          the small example archive\n"
    "       mkalz many COUNT OUT.alz       COUNT stored entries (listing benchmark)\n"
    "       mkalz split IN.alz OUT.alz N   IN's data as volumes of N data bytes each\n"
    "       mkalz pack [-P PASSWORD] METHOD OUT.alz FILE...\n"
    "                                      the files as entries of one method (0 stored,\n"
    "                                      1 block-sorting, 2 deflate), encrypted with -P\n";

int Usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

// Accepts only a whole decimal number above zero: `end` equal to `text` means no digits were
// found, and a leftover character rejects input such as "12x". `*value` is written even on
// failure, so use it only after a true result.
bool ParseCount(const char* text, long* value) {
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && *value > 0;
}

// The argument count and number parsing sit inside the branch conditions, so "many 0 out.alz"
// matches no branch and falls through to the usage text with exit code 2.
int Run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    long count = 0;
    if (command == "example" && argc == 3) {
        mkalz::WriteFile(argv[2], mkalz::ExampleArchive());
    } else if (command == "many" && argc == 4 && ParseCount(argv[2], &count)) {
        mkalz::WriteFile(argv[3], mkalz::ManyEntriesArchive(static_cast<int>(count)));
    } else if (command == "split" && argc == 5 && ParseCount(argv[4], &count)) {
        const mkalz::Bytes data = mkalz::ReadFile(argv[2]);
        const std::size_t per = static_cast<std::size_t>(count);
        // Rounds up to the number of volumes: 10 bytes at 4 per volume give (10 + 3) / 4 = 3
        // counts, and dropping one leaves {4, 4} with 2 bytes for the last. An empty input gives
        // no counts, hence the check before the pop.
        std::vector<std::size_t> counts((data.size() + per - 1) / per, per);
        if (!counts.empty()) counts.pop_back();  // the last volume takes the rest
        // `counts` is one shorter than the volume list, so 999 counts still pass as 1000 volumes.
        if (counts.size() >= 1000) {
            std::fputs("mkalz: more than 1000 volumes\n", stderr);
            return 1;
        }
        mkalz::WriteVolumes(argv[3], mkalz::SplitVolumes(data, counts));
    } else if (command == "pack") {
        // The password is taken as bytes, so an archive can hold one in any code page.
        int next = 2;
        std::string password;
        // A "-P" with nothing after it is left in place as the method and rejected below.
        if (argc > next + 1 && std::string(argv[next]) == "-P") {
            password = argv[next + 1];
            next += 2;
        }
        const std::string method = argc > next ? argv[next] : "";
        // Requires a method, an output and at least one file. The exact one-digit match also keeps
        // the subtraction from '0' below within 0 to 2.
        if (argc < next + 3 || (method != "0" && method != "1" && method != "2")) {
            return Usage();
        }
        std::vector<mkalz::Entry> entries;
        for (int i = next + 2; i < argc; ++i) {
            mkalz::Entry entry;
            entry.name = argv[i];
            entry.content = mkalz::ReadFile(argv[i]);
            entry.method = static_cast<std::uint8_t>(method[0] - '0');
            // Eight-byte size fields hold any 64-bit size.
            entry.sizeWidth = 8;
            entry.password = password;
            entries.push_back(std::move(entry));
        }
        mkalz::WriteFile(argv[next + 1], mkalz::MakeArchive(entries));
    } else {
        return Usage();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mkalz: %s\n", error.what());
        return 1;
    }
}

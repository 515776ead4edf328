// Shared fixture code of the extraction tests: archives written by mkalz into a private
// temporary folder and opened with a fresh reader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mkalz.h"
#include "torvex.h"

namespace extractfixture {

using mkalz::Bytes;

// Text with enough repetition to compress and enough variety to fill blocks and windows.
inline Bytes MixedText(std::size_t size, std::uint32_t seed = 1) {
    static const char* const WORDS[] = {"archive ", "volume ",  "entry ",    "deflate ", "block ",
                                        "sorting ", "cipher ",  "header\n",  "0123 ",    "quill ",
                                        "mark ",    "stream\n", "password ", "crc ",     "data "};
    Bytes out;
    out.reserve(size);
    std::uint32_t state = seed;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        const char* word = WORDS[(state >> 16) % (sizeof WORDS / sizeof WORDS[0])];
        for (const char* p = word; *p && out.size() < size; ++p) {
            out.push_back(static_cast<std::uint8_t>(*p));
        }
        if (((state >> 8) & 0x3F) == 0 && out.size() < size) {
            out.push_back(static_cast<std::uint8_t>(state >> 24));  // a stray binary byte
        }
    }
    return out;
}

// A folder of its own per test, removed with the object.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/quill_extract_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes archive data as one file, or split into volumes with the given data counts, and
// opens it. The archive must open.
inline std::unique_ptr<CTorvex> OpenArchive(const TempDir& dir, const Bytes& archive,
                                            const std::vector<std::size_t>& volumeCounts = {}) {
    const std::string first = dir.File("fixture.alz");
    if (volumeCounts.empty()) {
        mkalz::WriteFile(first, archive);
    } else {
        mkalz::WriteVolumes(first, mkalz::SplitVolumes(archive, volumeCounts));
    }
    auto reader = std::make_unique<CTorvex>();
    EXPECT_EQ(reader->Open(first.c_str()), 1) << "lastError " << reader->lastError;
    return reader;
}

inline EntryRecord* Entry(CTorvex& reader, int index) {
    EXPECT_GT(reader.entries.count, index);
    return reader.entries.count > index ? &reader.entries.items[index] : nullptr;
}

inline std::uint32_t Crc(const Bytes& bytes) {
    return static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<unsigned>(bytes.size())));
}

// Number of check reports in captured standard output.
inline int CheckReports(const std::string& output) {
    int count = 0;
    for (std::size_t at = output.find("torvex assert at file:"); at != std::string::npos;
         at = output.find("torvex assert at file:", at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace extractfixture

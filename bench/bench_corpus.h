// The machine's own files as benchmark corpora, the same in every benchmark: text (the system's
// C headers) and machine code (its largest shared library). Figures from another machine
// compare by their ratios only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench_text.h"

// Up to `limit` bytes from the start of the file.
inline std::vector<std::uint8_t> ReadPart(const std::filesystem::path& path, std::size_t limit) {
    // Sized by the file, not the limit: the text corpora read thousands of small headers with
    // a limit of hundreds of megabytes, and zeroing that much for each one took minutes.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(error ? limit : std::min<std::uintmax_t>(limit, size));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// The system's C headers in a fixed order, then generated text up to `size`.
inline std::vector<std::uint8_t> HeadersText(std::size_t size) {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(
             "/usr/include", fs::directory_options::skip_permission_denied, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".h") paths.push_back(entry);
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::uint8_t> text;
    for (const fs::path& path : paths) {
        const std::vector<std::uint8_t> file = ReadPart(path, size - text.size());
        text.insert(text.end(), file.begin(), file.end());
        if (text.size() >= size) break;
    }
    const std::vector<std::uint8_t> more = BenchText(size - text.size(), 7);
    text.insert(text.end(), more.begin(), more.end());
    text.resize(size);
    return text;
}

// The start of the system's largest shared library; its file name into *name if given.
inline std::vector<std::uint8_t> LibraryCode(std::size_t size, std::string* name = nullptr) {
    namespace fs = std::filesystem;
    fs::path largest;
    std::uintmax_t largestSize = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu", error)) {
        if (!entry.is_regular_file() || entry.path().string().find(".so") == std::string::npos) {
            continue;
        }
        if (entry.file_size() > largestSize) {
            largestSize = entry.file_size();
            largest = entry.path();
        }
    }
    if (name != nullptr) *name = largest.filename().string();
    return ReadPart(largest, size);
}

// The archives the page's browser tests choose, written by the project's own writer into the
// folder given, each with its entries' true contents beside it (NAME.expected/PATH) for the
// tests to compare downloads with byte for byte.
//
//   methods.alz      a folder, an entry of each method, a Korean name in CP949, an image
//   split.alz/.a00/.a01  the same archive in three volumes
//   locked.alz       one deflated entry encrypted with the password "open sesame", one plain,
//                    and one block-sorted, encrypted with "비밀번호" in CP949, as a Windows
//                    writer enciphers with a Korean password
//   damaged.alz      a sound entry, then one whose recorded CRC-32 is wrong
//   large.alz        a stored entry of 2 GiB + 4 KiB of zeros, left as a hole on disk, then a
//                    small text entry: a page that read the archive whole would take minutes
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mkalz.h"

namespace {

using mkalz::Bytes;
using mkalz::Entry;

constexpr std::uint8_t ATTRIBUTE_DIRECTORY = 0x10;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text + std::to_string(i) + "\n";
    return Text(all);
}

// A 2x2 GIF: red, green, blue, white.
const Bytes GIF = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0xF1,
                   0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                   0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02,
                   0x00, 0x00, 0x02, 0x03, 0x44, 0x34, 0x05, 0x00, 0x3B};

Entry Make(const std::string& name, Bytes content, std::uint8_t method) {
    Entry entry;
    entry.name = name;
    entry.content = std::move(content);
    entry.method = method;
    return entry;
}

Entry Folder(const std::string& name) {
    Entry entry;
    entry.name = name;
    entry.sizeWidth = 0;
    entry.attributes = ATTRIBUTE_DIRECTORY;
    return entry;
}

// The entries' contents under the names the page gives them (UTF-8 for the Korean one).
void WriteExpected(const std::filesystem::path& folder,
                   const std::vector<std::pair<std::string, Bytes>>& files) {
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        mkalz::WriteFile(path.string(), bytes);
    }
}

std::vector<Entry> MethodsEntries() {
    std::vector<Entry> entries;
    entries.push_back(Folder("docs/"));
    entries.push_back(Make("docs/stored.txt", Text("Stored as it is.\n"), 0));
    entries.push_back(Make("docs/deflated.txt", Repeated("Deflated, line ", 300), 2));
    entries.push_back(Make("docs/sorted.txt", Repeated("Block-sorted: banana bandana ", 500), 1));
    // "한글 문서.txt" in CP949.
    entries.push_back(
        Make("\xC7\xD1\xB1\xDB \xB9\xAE\xBC\xAD.txt", Text("Korean name, CP949.\n"), 2));
    entries.push_back(Make("pictures/colours.gif", GIF, 0));
    return entries;
}

void WriteMethods(const std::filesystem::path& out) {
    const std::vector<Entry> entries = MethodsEntries();
    const Bytes archive = mkalz::MakeArchive(entries);
    mkalz::WriteFile((out / "methods.alz").string(), archive);
    WriteExpected(out / "methods.expected", {{"docs/stored.txt", entries[1].content},
                                             {"docs/deflated.txt", entries[2].content},
                                             {"docs/sorted.txt", entries[3].content},
                                             {"한글 문서.txt", entries[4].content},
                                             {"pictures/colours.gif", entries[5].content}});
    // Three volumes, cut inside the entries' data.
    const std::size_t third = (archive.size() - 8) / 3;
    mkalz::WriteVolumes((out / "split.alz").string(), mkalz::SplitVolumes(archive, {third, third}));
}

void WriteLocked(const std::filesystem::path& out) {
    Entry secret = Make("secret.txt", Repeated("Only with the password, line ", 50), 2);
    secret.password = "open sesame";
    Entry plain = Make("plain.txt", Text("No password needed.\n"), 0);
    Entry korean = Make("korean.txt", Repeated("A Korean password, line ", 40), 1);
    korean.password = "\xBA\xF1\xB9\xD0\xB9\xF8\xC8\xA3";
    mkalz::WriteFile((out / "locked.alz").string(), mkalz::MakeArchive({secret, plain, korean}));
    WriteExpected(out / "locked.expected", {{"secret.txt", secret.content},
                                            {"plain.txt", plain.content},
                                            {"korean.txt", korean.content}});
}

void WriteDamaged(const std::filesystem::path& out) {
    Entry good = Make("good.txt", Text("This one is sound.\n"), 2);
    Entry bad = Make("broken.txt", Repeated("The checksum will not match, line ", 40), 2);
    bad.crc = mkalz::Crc32(bad.content) ^ 0x00010000u;
    mkalz::WriteFile((out / "damaged.alz").string(), mkalz::MakeArchive({good, bad}));
    WriteExpected(out / "damaged.expected", {{"good.txt", good.content}});
}

void WriteLarge(const std::filesystem::path& out) {
    constexpr std::uint64_t SIZE = (2ull << 30) + 4096;
    const Bytes zeros(1 << 20, 0);
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t left = SIZE; left > 0;) {
        const uInt piece = static_cast<uInt>(left < zeros.size() ? left : zeros.size());
        crc = crc32(crc, zeros.data(), piece);
        left -= piece;
    }
    Entry big;
    big.name = "zeros.bin";
    big.method = 0;
    big.rawData = Bytes();
    big.compressedSize = SIZE;
    big.uncompressedSize = SIZE;
    big.crc = static_cast<std::uint32_t>(crc);
    const Entry tail = Make("after.txt", Text("The entry after two gigabytes.\n"), 0);
    mkalz::Writer head;
    head.ArchiveHeader().Local(big);
    mkalz::Writer rest;
    rest.Local(tail).Central().Central().End();

    const std::string path = (out / "large.alz").string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written = fd >= 0 &&
                   write(fd, head.Data().data(), head.Data().size()) ==
                       static_cast<ssize_t>(head.Data().size()) &&
                   lseek(fd, static_cast<off_t>(SIZE), SEEK_CUR) >= 0 &&
                   write(fd, rest.Data().data(), rest.Data().size()) ==
                       static_cast<ssize_t>(rest.Data().size());
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) throw std::runtime_error("cannot write " + path);
    WriteExpected(out / "large.expected", {{"after.txt", tail.content}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_web_fixtures FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    try {
        WriteMethods(out);
        WriteLocked(out);
        WriteDamaged(out);
        WriteLarge(out);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_web_fixtures: %s\n", error.what());
        return 1;
    }
    return 0;
}

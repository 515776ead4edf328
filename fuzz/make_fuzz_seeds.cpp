// Writes the seed corpora: small sound and damaged archives from the fixture writer, and DLZ
// streams from the real block-sorting encoder. Run once; the seeds are kept in fuzz/corpus/.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dlz_convert.h"
#include "mkalz.h"

namespace {

using mkalz::Bytes;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Mixed(std::size_t size) {
    Bytes out(size);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (i / 64) % 2 ? static_cast<std::uint8_t>('a' + (x >> 16) % 6)
                              : static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// `size` bytes repeating a pattern of `period` letters.
Bytes Periodic(std::size_t size, std::size_t period) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>('a' + (i % period) % 26);
    return out;
}

void Save(const std::string& dir, const std::string& name, const Bytes& bytes) {
    mkalz::WriteFile(dir + "/" + name, bytes);
}

// The reader and plugin fuzzers take one leading byte that picks the volume cut.
Bytes WithCut(std::uint8_t cut, const Bytes& archive) {
    Bytes out(archive.size() + 1);
    out[0] = cut;
    std::copy(archive.begin(), archive.end(), out.begin() + 1);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: make_fuzz_seeds CORPUS_DIR (with dlz/, reader/, parallel/, "
                     "bzip2diff/, inflate/, api/ and access/ inside)\n");
        return 10;
    }
    const std::string root = argv[1];

    const Bytes text = Text("the quick brown fox jumps over the lazy dog\n");
    const std::vector<Bytes> contents = {Bytes{}, Bytes{'x'}, text, Mixed(3000), Bytes(600, 'a')};
    for (std::size_t i = 0; i < contents.size(); ++i) {
        Save(root + "/dlz", "seed_" + std::to_string(i), testsupport::CompressDlz(contents[i]));
    }

    // Streams of several blocks that stay small: periodic text sorts into long runs. The
    // parallel fuzzer takes two leading bytes of limits; the differential one the bare stream.
    const std::vector<Bytes> multiBlock = {Periodic(2000000, 10), Periodic(1900000, 37),
                                           Periodic(950000, 3)};
    for (std::size_t i = 0; i < multiBlock.size(); ++i) {
        const Bytes stream = testsupport::CompressDlz(multiBlock[i]);
        Save(root + "/bzip2diff", "blocks_" + std::to_string(i), stream);
        Bytes limited(stream.size() + 2);
        limited[0] = static_cast<std::uint8_t>(i * 37);
        limited[1] = static_cast<std::uint8_t>(i * 91);
        std::copy(stream.begin(), stream.end(), limited.begin() + 2);
        Save(root + "/parallel", "blocks_" + std::to_string(i), limited);
    }
    for (std::size_t i = 0; i < contents.size(); ++i) {
        Save(root + "/bzip2diff", "seed_" + std::to_string(i),
             testsupport::CompressDlz(contents[i]));
    }

    std::vector<mkalz::Entry> all;
    for (std::uint8_t method : {0, 1, 2}) {
        mkalz::Entry e;
        e.name = "m" + std::to_string(method) + ".txt";
        e.content = Mixed(700);
        e.method = method;
        all.push_back(e);
        mkalz::Entry secret = e;
        secret.name = "secret" + std::to_string(method);
        secret.password = "fuzz";
        all.push_back(secret);
    }
    mkalz::Entry folder;
    folder.name = "dir/";
    folder.attributes = 0x10;
    folder.sizeWidth = 0;
    all.push_back(folder);

    const Bytes archive = mkalz::MakeArchive(all);
    Save(root + "/reader", "all_methods", WithCut(0, archive));
    Save(root + "/reader", "all_methods_2vol", WithCut(1 | (7 << 2), archive));
    Save(root + "/reader", "all_methods_3vol", WithCut(2 | (3 << 2), archive));
    Save(root + "/reader", "cut_short", WithCut(0, Bytes(archive.begin(), archive.begin() + 60)));
    for (int width : {0, 1, 3, 8}) {
        mkalz::Entry e;
        e.name = "w" + std::to_string(width);
        e.content = text;
        e.sizeWidth = width;
        Save(root + "/reader", "width_" + std::to_string(width),
             WithCut(0, mkalz::MakeArchive({e})));
    }

    // The API fuzzers: a byte of options, (access only) a byte counting reads and four bytes
    // for each, two bytes of volume cut and read pieces, then the archive. Beside the small
    // archive, one whose entries cross what random access works in (two block-sorting blocks,
    // a deflate checkpoint past 1 MiB, a cipher key step at 64 KiB), and damaged ones.
    std::vector<mkalz::Entry> large;
    for (const std::uint8_t method : {0, 1, 2}) {
        mkalz::Entry e;
        e.name = "large" + std::to_string(method);
        e.content = method == 0 ? Mixed(66000) : Periodic(method == 1 ? 950000 : 1100000, 29);
        e.method = method;
        e.password = method == 1 ? "" : "fuzz";
        large.push_back(e);
    }
    std::vector<mkalz::Entry> damaged = all;
    damaged[0].crc = 1;                                           // stored, CRC
    damaged[2].uncompressedSize = 701;                            // block-sorting, size
    const Bytes packed = mkalz::Compress(2, damaged[4].content);  // deflate, cut short
    damaged[4].rawData = Bytes(packed.begin(), packed.begin() + packed.size() / 2);
    const std::vector<std::pair<std::string, Bytes>> apiArchives = {
        {"all_methods", archive},
        {"large", mkalz::MakeArchive(large)},
        {"damaged", mkalz::MakeArchive(damaged)},
        {"cut_short", Bytes(archive.begin(), archive.begin() + archive.size() * 2 / 3)}};
    // Reads at the start, the middle, across 64 KiB, the last byte and past the end.
    const Bytes places = {0x00, 0x00, 0xFF, 0x0F, 0x00, 0x80, 0x10, 0x27, 0x10, 0x00,
                          0x00, 0x90, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x10, 0x00};
    int variant = 0;
    for (const auto& [name, bytes] : apiArchives) {
        // Options: the password, threads, a small cache; cut and pieces vary by seed.
        const std::uint8_t options = static_cast<std::uint8_t>(variant % 8 | 1);
        const std::uint8_t cut = static_cast<std::uint8_t>(variant % 3 | (5 << 2));
        const std::uint8_t pieces = static_cast<std::uint8_t>(0x1B * (variant + 1));
        Bytes api = {options, cut, pieces};
        api.insert(api.end(), bytes.begin(), bytes.end());
        Save(root + "/api", name, api);
        Bytes access = {options, static_cast<std::uint8_t>(places.size() / 4)};
        access.insert(access.end(), places.begin(), places.end());
        access.insert(access.end(), {cut, pieces});
        access.insert(access.end(), bytes.begin(), bytes.end());
        Save(root + "/access", name, access);
        ++variant;
    }

    // quill's deflate path: one control byte (see fuzz_inflate.cpp), then a deflate stream or,
    // with bit 7, an archive.
    const Bytes deflated = mkalz::Compress(2, Mixed(5000));
    for (std::uint8_t control : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x13}) {
        Save(root + "/inflate", "stream_" + std::to_string(control), WithCut(control, deflated));
    }
    Save(root + "/inflate", "cut_short",
         WithCut(0, Bytes(deflated.begin(), deflated.begin() + deflated.size() / 2)));
    Save(root + "/inflate", "archive", WithCut(0x80, archive));
    // Reserved codes, which zlib refuses: a fixed block with length code 286, and one with
    // distance code 30 behind a stored block long enough to reach that far back.
    Save(root + "/inflate", "length_286", WithCut(0x02, Bytes{0x4B, 0x1C, 0x03, 0x00}));
    Bytes farBack = {0x00, 0xE8, 0x80, 0x17, 0x7F};  // a stored block of 33000 bytes
    const Bytes stored = Mixed(33000);
    farBack.insert(farBack.end(), stored.begin(), stored.end());
    farBack.insert(farBack.end(), {0x03, 0x3E, 0x00, 0x00, 0x00});
    Save(root + "/inflate", "distance_30", WithCut(0x02, farBack));
    return 0;
}

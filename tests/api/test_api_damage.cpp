// What the API makes of damage and of hostile names: every method, plain and encrypted, with a
// wrong CRC, a size that differs from the record, data cut short, and an archive cut inside
// an entry; extraction and random access must agree on the fault and hand out no byte that did
// not decode. Names keep control characters out of what a caller prints (hostile paths are
// in test_api.cpp's table of qm_clean_path).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api_test_support.h"

namespace {

using apitest::Bytes;
using apitest::Collect;
using apitest::MakeEntry;
using apitest::MemoryIo;
using apitest::MemoryVolumes;
using apitest::Options;
using apitest::Sample;

enum class Damage { CRC, SIZE_LARGER, SIZE_SMALLER, DATA_CUT };

struct DamageCase {
    std::uint8_t method;
    bool locked;
    Damage damage;
    std::set<int> results;  // what qm_extract may answer
};

std::string Describe(const DamageCase& c) {
    static const char* const NAMES[] = {"crc", "size-larger", "size-smaller", "data-cut"};
    return "method " + std::to_string(c.method) + (c.locked ? " locked " : " ") +
           NAMES[static_cast<int>(c.damage)];
}

// Two blocks of block-sorting, several deflate blocks, two cipher key steps.
const Bytes& Content() {
    static const Bytes content = Sample(1300000, 5);
    return content;
}

mkalz::Entry Damaged(const DamageCase& c) {
    mkalz::Entry entry = MakeEntry("damaged.bin", Content(), c.method, c.locked ? "pw" : "");
    switch (c.damage) {
        case Damage::CRC:
            // The top byte is the cipher's check byte: the password still opens the entry.
            entry.crc = mkalz::Crc32(Content()) ^ 0x00010000u;
            break;
        case Damage::SIZE_LARGER:
            entry.uncompressedSize = Content().size() + 100;
            break;
        case Damage::SIZE_SMALLER:
            entry.uncompressedSize = Content().size() - 100;
            break;
        case Damage::DATA_CUT: {
            const Bytes whole = mkalz::Compress(c.method, Content());
            entry.rawData = Bytes(whole.begin(), whole.end() - 3000);
            break;
        }
    }
    return entry;
}

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases;
    for (const std::uint8_t method : {0, 1, 2}) {
        for (const bool locked : {false, true}) {
            cases.push_back({method, locked, Damage::CRC, {QM_ERR_CRC}});
            cases.push_back({method, locked, Damage::SIZE_LARGER, {QM_ERR_SIZE}});
            cases.push_back({method, locked, Damage::SIZE_SMALLER, {QM_ERR_SIZE}});
            // Stored data cut short is only fewer bytes: both checks fail, either may say so.
            cases.push_back({method, locked, Damage::DATA_CUT,
                             method == 0 ? std::set<int>{QM_ERR_CRC, QM_ERR_SIZE}
                                         : std::set<int>{QM_ERR_DATA}});
        }
    }
    return cases;
}

// Reads the whole entry in order through one reader and returns the first failure (0 if none)
// after checking every byte handed out against the entry's true content; a read that reaches
// the end and fails fails again when repeated.
int ReadThrough(qm_archive* archive, size_t index, const Bytes& truth, std::uint64_t size,
                const std::string& what) {
    qm_reader* reader = nullptr;
    EXPECT_EQ(qm_reader_open(&reader, archive, index), QM_OK) << what;
    if (reader == nullptr) return QM_ERR_INTERNAL;
    const std::size_t step = 100000;
    Bytes buffer(step);
    int failure = 0;
    for (std::uint64_t at = 0; at < size && failure == 0; at += step) {
        const int64_t got = qm_reader_pread(reader, buffer.data(), step, at);
        if (got < 0) {
            failure = static_cast<int>(got);
            EXPECT_STRNE(qm_reader_error_text(reader), "") << what;
            break;
        }
        const std::uint64_t want = std::min<std::uint64_t>(step, size - at);
        EXPECT_EQ(static_cast<std::uint64_t>(got), want) << what << " at " << at;
        const std::size_t known = at >= truth.size()
                                      ? 0
                                      : static_cast<std::size_t>(std::min<std::uint64_t>(
                                            static_cast<std::uint64_t>(got), truth.size() - at));
        EXPECT_EQ(0, std::memcmp(buffer.data(), truth.data() + at, known)) << what << " at " << at;
        EXPECT_EQ(static_cast<std::uint64_t>(got), known) << what << ": bytes past the data";
    }
    if (failure == QM_ERR_CRC || failure == QM_ERR_SIZE) {
        EXPECT_EQ(qm_reader_pread(reader, buffer.data(), 10, 0), failure) << what << ": sticks";
    }
    qm_reader_close(reader);
    return failure;
}

TEST(ApiDamage, ExtractionAndRandomAccessAgreeOnTheFault) {
    for (const unsigned threads : {0u, 4u}) {
        for (const DamageCase& c : DamageCases()) {
            const std::string what = Describe(c) + ", threads " + std::to_string(threads);
            MemoryVolumes memory;
            memory.volumes = {
                mkalz::MakeArchive({MakeEntry("before.txt", Sample(5000, 1), 2),
                                    MakeEntry("after.txt", Sample(5000, 2), 1), Damaged(c)})};
            const qm_volume_io io = MemoryIo();
            const qm_options options = Options("pw", threads);
            qm_archive* archive = nullptr;
            ASSERT_EQ(qm_open_io(&archive, &io, &memory, &options), QM_OK) << what;
            ASSERT_EQ(qm_entry_count(archive), 3u);
            Bytes got;
            const int result = qm_extract(archive, 2, Collect, &got);
            EXPECT_EQ(c.results.count(result), 1u) << what << ": " << result;
            EXPECT_EQ(qm_last_error(archive), result) << what;
            EXPECT_STRNE(qm_last_error_text(archive), "") << what;
            // What came out before the fault is what the data decodes to. (The entry comes last:
            // the block-sorting path reads on past an entry's data, as the reader always has,
            // and would decode what follows it into bytes of its own.)
            ASSERT_LE(got.size(), Content().size()) << what;
            EXPECT_EQ(0, std::memcmp(got.data(), Content().data(), got.size())) << what;
            qm_entry entry{};
            ASSERT_EQ(qm_entry_info(archive, 2, &entry), QM_OK);
            // Random access fails where extraction does: at the end for the checks, inside the
            // data for data that stops decoding.
            const int random = ReadThrough(archive, 2, Content(), entry.size, what);
            if (c.damage == Damage::DATA_CUT && c.method != 0) {
                EXPECT_EQ(random, QM_ERR_DATA) << what;
            } else {
                EXPECT_EQ(c.results.count(random), 1u) << what << ": " << random;
            }
            // The entries around it are untouched.
            for (const size_t sound : {size_t{0}, size_t{1}}) {
                EXPECT_EQ(qm_extract(archive, sound, nullptr, nullptr), QM_OK) << what;
            }
            qm_close(archive);
        }
    }
}

// The archive ends inside an entry's data (a file cut short, a volume missing): the entries
// before it are sound; the cut one, if listed, fails with QM_ERR_READ both ways and hands out
// only what lay before the cut.
TEST(ApiDamage, AnArchiveCutInsideAnEntrysData) {
    for (const std::uint8_t method : {0, 1, 2}) {
        const std::string what = "method " + std::to_string(method);
        const Bytes first = Sample(20000, 3);
        const Bytes data = mkalz::MakeArchive(
            {MakeEntry("first.txt", first, method), MakeEntry("cut.bin", Content(), method)});
        for (const bool split : {false, true}) {
            MemoryVolumes memory;
            if (split) {
                // The second of three volumes missing: the set ends after the first.
                memory.volumes = apitest::Split(data, 3);
                memory.volumes.resize(1);
            } else {
                memory.volumes = {Bytes(data.begin(), data.end() - 40000)};
            }
            const qm_volume_io io = MemoryIo();
            qm_archive* archive = nullptr;
            const int opened = qm_open_io(&archive, &io, &memory, nullptr);
            ASSERT_TRUE(opened == QM_OK || opened == QM_WARN_PARTIAL) << what << ": " << opened;
            ASSERT_GE(qm_entry_count(archive), 1u) << what;
            Bytes got;
            EXPECT_EQ(qm_extract(archive, 0, Collect, &got), QM_OK) << what;
            EXPECT_EQ(got, first) << what;
            if (qm_entry_count(archive) == 2) {
                EXPECT_EQ(opened, QM_WARN_PARTIAL) << what;
                got.clear();
                EXPECT_EQ(qm_extract(archive, 1, Collect, &got), QM_ERR_READ) << what;
                EXPECT_EQ(0, std::memcmp(got.data(), Content().data(),
                                         std::min(got.size(), Content().size())))
                    << what;
                EXPECT_EQ(ReadThrough(archive, 1, Content(), Content().size(), what), QM_ERR_READ)
                    << what;
            }
            qm_close(archive);
        }
    }
}

// Names as stored, with what a caller may print: control characters and bytes the charset
// does not convert as \xNN, '\' as '/', the stored bytes untouched beside.
TEST(ApiNames, EntryNamesArePrintableAndKeepTheirBytes) {
    const struct {
        const char* charset;
        std::string raw;
        const char* name;
    } cases[] = {
        {nullptr, "dir\\file.txt", "dir/file.txt"},
        {nullptr, "bell\x07.txt", "bell\\x07.txt"},
        {nullptr, "esc\x1b[2J\x1b]0;title\x07", "esc\\x1B[2J\\x1B]0;title\\x07"},
        {nullptr, std::string("nul\0after", 9), "nul\\x00after"},
        {nullptr, "cr\rlf\n", "cr\\x0Dlf\\x0A"},
        {nullptr, "del\x7f", "del\\x7F"},
        {nullptr, "\xC7\xD1\xB1\xDB.txt", "\xED\x95\x9C\xEA\xB8\x80.txt"},  // Korean in CP949
        {nullptr, "bad\xFF.txt", "bad\\xFF.txt"},
        {"UTF-8", "\xED\x95\x9C.txt", "\xED\x95\x9C.txt"},
        {"UTF-8", "half\xED\x95.txt", "half\\xED\\x95.txt"},
        {"UTF-8",
         "c1\xC2\x9B"
         "31m",
         "c1\\x9B31m"},  // the 8-bit escape of terminals, as its code point
        // raw: the stored bytes, only the controls a terminal would act on escaped
        {"raw", "\xC7\xD1 tab\t", "\xC7\xD1 tab\\x09"},
        {"raw",
         "csi\x9B"
         "2J",
         "csi\\x9B2J"},
    };
    for (const auto& c : cases) {
        mkalz::Entry entry = MakeEntry(c.raw, Bytes{'x'}, 0);
        MemoryVolumes memory;
        memory.volumes = {mkalz::MakeArchive({entry})};
        const qm_volume_io io = MemoryIo();
        qm_options options;
        qm_options_init(&options);
        options.charset = c.charset;
        qm_archive* archive = nullptr;
        ASSERT_EQ(qm_open_io(&archive, &io, &memory, &options), QM_OK) << c.name;
        qm_entry info{};
        ASSERT_EQ(qm_entry_info(archive, 0, &info), QM_OK);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.raw_name_length, c.raw.size()) << c.name;
        EXPECT_EQ(std::string(info.raw_name, info.raw_name_length), c.raw) << c.name;
        EXPECT_EQ(info.raw_name[info.raw_name_length], '\0') << c.name;
        for (const char* p = info.name; *p != 0; ++p) {
            const auto byte = static_cast<unsigned char>(*p);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << c.name << ": a control character";
        }
        qm_close(archive);
    }
}

}  // namespace

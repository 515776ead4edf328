// The compressed-stream reader over real archives: method-1 data made by libbz2 through the
// converter, read through the volume set in refills, with every row of its failure table.
// Then the two loops it shares with the parallel decoder, each on inputs of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "dlz_reader.h"
#include "extract_fixture.h"

namespace {

using extractfixture::Bytes;
using extractfixture::MixedText;
using extractfixture::OpenArchive;
using extractfixture::TempDir;

const Bytes END_MARK_ONLY = {0x44, 0x4C, 0x5A, 0x02};

mkalz::Entry DlzEntry(const std::string& name, const Bytes& content) {
    mkalz::Entry entry;
    entry.name = name;
    entry.method = 1;
    entry.content = content;
    return entry;
}

mkalz::Entry StoredEntry(const std::string& name, const Bytes& content) {
    mkalz::Entry entry;
    entry.name = name;
    entry.content = content;
    return entry;
}

// Places the reader at the entry's data and opens a handle as the extraction does.
DlzReader* OpenAt(CTorvex& reader, int index) {
    EntryRecord* entry = extractfixture::Entry(reader, index);
    reader.SelectEntry(entry);
    reader.Seek(entry->dataPosition);
    std::int32_t result = -99;
    DlzReader* handle = DlzReadOpen(&result, &reader, 1, 0, nullptr, 0);
    EXPECT_EQ(result, dlz::OK);
    EXPECT_NE(handle, nullptr);
    return handle;
}

// Reads to the end in pieces of the given sizes (cycled); -1 on a failure.
Bytes ReadAll(DlzReader* handle, const std::vector<std::int32_t>& pieces, int* failed) {
    Bytes out;
    std::vector<std::uint8_t> buffer(8192);
    *failed = 0;
    for (std::size_t i = 0;; ++i) {
        const std::int32_t want = pieces[i % pieces.size()];
        const std::int32_t n = DlzReadSimple(handle, buffer.data(), want);
        if (n < 0) {
            *failed = 1;
            return out;
        }
        if (n == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
}

TEST(DlzReader, OpenRejectsBadArguments) {
    CTorvex reader;
    std::uint8_t prefix[5001] = {};
    const struct {
        const char* what;
        CTorvex* reader;
        std::int32_t verbosity;
        std::int32_t smallMode;
        const std::uint8_t* prefix;
        std::int32_t prefixCount;
    } cases[] = {
        {"no reader", nullptr, 1, 0, nullptr, 0},
        {"smallMode 2", &reader, 1, 2, nullptr, 0},
        {"smallMode -1", &reader, 1, -1, nullptr, 0},
        {"verbosity -1", &reader, -1, 0, nullptr, 0},
        {"verbosity 5", &reader, 5, 0, nullptr, 0},
        {"null prefix with a count", &reader, 1, 0, nullptr, 1},
        {"negative prefix count", &reader, 1, 0, prefix, -1},
        {"prefix of 5001", &reader, 1, 0, prefix, 5001},
    };
    for (const auto& c : cases) {
        std::int32_t result = dlz::OK;
        EXPECT_EQ(DlzReadOpen(&result, c.reader, c.verbosity, c.smallMode, c.prefix, c.prefixCount),
                  nullptr)
            << c.what;
        EXPECT_EQ(result, dlz::PARAM_ERROR) << c.what;
    }
    // Every valid corner opens; a null resultOut is allowed.
    for (const auto& ok : {std::make_pair(0, 1), std::make_pair(4, 0)}) {
        DlzReader* handle = DlzReadOpen(nullptr, &reader, ok.first, ok.second, prefix, 5000);
        EXPECT_NE(handle, nullptr);
        DlzReadClose(nullptr, handle);
    }
}

// The prefix is the first input: a whole stream in it is decoded without reading the archive,
// which here would give a mark error (the reader stands on the archive header).
TEST(DlzReader, PrefixIsDecodedBeforeAnyRefill) {
    TempDir dir;
    const Bytes content = MixedText(3000);
    auto reader = OpenArchive(dir, mkalz::MakeArchive({StoredEntry("a", content)}));
    reader->SelectEntry(extractfixture::Entry(*reader, 0));
    reader->Seek(0);

    Bytes prefix = mkalz::Compress(1, content);
    ASSERT_LE(prefix.size(), 5000u);
    prefix.resize(5000, 0xEE);  // bytes behind the end mark are never interpreted
    std::int32_t result = -99;
    DlzReader* handle = DlzReadOpen(&result, reader.get(), 1, 0, prefix.data(), 5000);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(result, dlz::OK);
    int failed = 0;
    EXPECT_EQ(ReadAll(handle, {8192}, &failed), content);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(reader->Tell(), 0u);
    DlzReadClose(&result, handle);
    EXPECT_EQ(result, dlz::OK);
}

TEST(DlzReader, ReadRejectsBadArgumentsAndLengthZeroReadsNothing) {
    TempDir dir;
    auto reader = OpenArchive(dir, mkalz::MakeArchive({DlzEntry("a", MixedText(100))}));
    DlzReader* handle = OpenAt(*reader, 0);
    ASSERT_NE(handle, nullptr);
    const std::uint64_t start = reader->Tell();
    std::uint8_t buffer[16];
    std::int32_t result = dlz::OK;

    EXPECT_EQ(DlzRead(&result, nullptr, buffer, 16), 0);
    EXPECT_EQ(result, dlz::PARAM_ERROR);
    EXPECT_EQ(DlzReadSimple(nullptr, buffer, 16), -1);

    EXPECT_EQ(DlzRead(&result, handle, nullptr, 16), 0);
    EXPECT_EQ(result, dlz::PARAM_ERROR);
    EXPECT_EQ(handle->lastResult, dlz::PARAM_ERROR);
    EXPECT_EQ(DlzRead(&result, handle, buffer, -1), 0);
    EXPECT_EQ(result, dlz::PARAM_ERROR);

    EXPECT_EQ(DlzRead(&result, handle, buffer, 0), 0);
    EXPECT_EQ(result, dlz::OK);
    EXPECT_EQ(reader->Tell(), start);
    DlzReadClose(nullptr, handle);
    DlzReadClose(&result, nullptr);
    EXPECT_EQ(result, dlz::OK);
}

// A short stream followed by more records: the first refill takes those records too, and the
// bytes behind the end mark are dropped unread.
TEST(DlzReader, StreamFollowedByRecordsEndsAtItsMark) {
    TempDir dir;
    const Bytes content = MixedText(2000);
    auto reader = OpenArchive(
        dir, mkalz::MakeArchive({DlzEntry("a", content), StoredEntry("b", MixedText(9000, 3))}));
    const EntryRecord* entry = extractfixture::Entry(*reader, 0);
    DlzReader* handle = OpenAt(*reader, 0);
    int failed = 0;
    EXPECT_EQ(ReadAll(handle, {8192}, &failed), content);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(handle->lastResult, dlz::END_OF_STREAM);
    EXPECT_EQ(reader->Tell(), entry->dataPosition + 5000);

    // After the end mark: 0 from every simple read, SEQUENCE_ERROR from a plain read, and
    // nothing more taken from the archive.
    std::uint8_t buffer[64];
    EXPECT_EQ(DlzReadSimple(handle, buffer, 64), 0);
    EXPECT_EQ(DlzReadSimple(handle, buffer, 64), 0);
    std::int32_t result = dlz::OK;
    EXPECT_EQ(DlzRead(&result, handle, buffer, 64), 0);
    EXPECT_EQ(result, dlz::SEQUENCE_ERROR);
    EXPECT_EQ(reader->Tell(), entry->dataPosition + 5000);
    DlzReadClose(nullptr, handle);
}

// A long stream over many refills, read in pieces of 1 byte, of random sizes and of 8192:
// the same bytes every time; an entry that ends the archive ends normally.
TEST(DlzReader, AnyPieceSizesGiveTheSameBytes) {
    TempDir dir;
    const Bytes content = MixedText(400000, 9);
    const Bytes archive = mkalz::Writer().ArchiveHeader().Local(DlzEntry("a", content)).Data();
    auto reader = OpenArchive(dir, archive);

    std::mt19937 random(4);
    std::vector<std::int32_t> randomSizes;
    for (int i = 0; i < 64; ++i)
        randomSizes.push_back(1 + static_cast<std::int32_t>(random() % 8192));
    const std::vector<std::vector<std::int32_t>> pieceSets = {{8192}, randomSizes, {1}};
    for (const auto& pieces : pieceSets) {
        DlzReader* handle = OpenAt(*reader, 0);
        int failed = 0;
        const Bytes out = ReadAll(handle, pieces, &failed);
        EXPECT_EQ(failed, 0);
        EXPECT_TRUE(out == content) << "pieces of " << pieces[0] << ", got " << out.size();
        EXPECT_TRUE(reader->AtEnd());
        DlzReadClose(nullptr, handle);
    }
}

TEST(DlzReader, ExactMultipleOfTheChunkEndsWithAnEmptyRead) {
    TempDir dir;
    const Bytes content = MixedText(2 * 8192);
    auto reader = OpenArchive(dir, mkalz::MakeArchive({DlzEntry("a", content)}));
    DlzReader* handle = OpenAt(*reader, 0);
    std::vector<std::uint8_t> buffer(8192);
    EXPECT_EQ(DlzReadSimple(handle, buffer.data(), 8192), 8192);
    EXPECT_EQ(DlzReadSimple(handle, buffer.data(), 8192), 8192);
    EXPECT_EQ(DlzReadSimple(handle, buffer.data(), 8192), 0);
    EXPECT_EQ(handle->lastResult, dlz::END_OF_STREAM);
    DlzReadClose(nullptr, handle);
}

// The failure rows that the archive data can cause.
TEST(DlzReader, FailuresReportTheirCodes) {
    const Bytes stream = mkalz::Compress(1, MixedText(20000));
    mkalz::Entry cut = DlzEntry("cut", {});
    cut.rawData = Bytes(stream.begin(), stream.begin() + stream.size() / 2);
    mkalz::Entry empty = DlzEntry("empty", {});
    empty.rawData = Bytes{};
    mkalz::Entry badMark = DlzEntry("mark", {});
    badMark.rawData = Bytes{0x44, 0x4C, 0x5A, 0x03, 0x00, 0x00};
    mkalz::Entry badSecond = DlzEntry("second", {});
    badSecond.rawData = Bytes{0x44, 0x4C, 0x5B, 0x01};

    const struct {
        const char* what;
        mkalz::Entry entry;
        std::int32_t code;
    } cases[] = {
        {"stream cut by the end of the data", cut, dlz::UNEXPECTED_EOF},
        {"data starts at the end of the data", empty, dlz::IO_ERROR},
        {"wrong block type", badMark, dlz::DATA_ERROR_MAGIC},
        {"wrong mark byte", badSecond, dlz::DATA_ERROR_MAGIC},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto reader = OpenArchive(dir, mkalz::Writer().ArchiveHeader().Local(c.entry).Data());
        DlzReader* handle = OpenAt(*reader, 0);
        int failed = 0;
        ReadAll(handle, {8192}, &failed);
        EXPECT_EQ(failed, 1) << c.what;
        EXPECT_EQ(handle->lastResult, c.code) << c.what;
        DlzReadClose(nullptr, handle);
    }
}

TEST(DlzReader, EndMarkAloneGivesNoBytes) {
    TempDir dir;
    mkalz::Entry entry = DlzEntry("a", {});
    entry.rawData = END_MARK_ONLY;
    auto reader = OpenArchive(dir, mkalz::MakeArchive({entry}));
    DlzReader* handle = OpenAt(*reader, 0);
    std::uint8_t buffer[16];
    std::int32_t result = dlz::OK;
    EXPECT_EQ(DlzRead(&result, handle, buffer, 16), 0);
    EXPECT_EQ(result, dlz::END_OF_STREAM);
    DlzReadClose(nullptr, handle);
}

// Every refill is deciphered, the bytes behind the end mark included: the keys end where a
// decipherer run over exactly the bytes taken from the archive ends.
TEST(DlzReader, EncryptedRefillsAreDecipheredWhole) {
    TempDir dir;
    const Bytes content = MixedText(30000, 5);
    mkalz::Entry secret = DlzEntry("secret", content);
    secret.password = "pass";
    const Bytes archive = mkalz::MakeArchive({secret, StoredEntry("after", MixedText(6000))});
    auto reader = OpenArchive(dir, archive);
    EntryRecord* entry = extractfixture::Entry(*reader, 0);
    ASSERT_EQ(CTorvex::IsEncrypted(entry->flags), 1);

    // The keys at the first data byte, from the password and the header.
    CTorvex start;
    start.keys = KeyState{0x12345678u, 0x23456789u, 0x34567890u};
    for (const char c : std::string("pass"))
        start.UpdateKeys(static_cast<std::uint8_t>(c));
    std::uint8_t header[12];
    std::memcpy(header, entry->encryptionHeader, 12);
    start.DecryptBuffer(12, header);
    const KeyState atData = start.keys;

    reader->keys = atData;
    DlzReader* handle = OpenAt(*reader, 0);
    int failed = 0;
    EXPECT_EQ(ReadAll(handle, {8192}, &failed), content);
    EXPECT_EQ(failed, 0);
    const std::uint64_t taken = reader->Tell() - entry->dataPosition;
    EXPECT_GT(taken, entry->compressedSize);
    DlzReadClose(nullptr, handle);

    Bytes raw(archive.begin() + static_cast<std::ptrdiff_t>(entry->dataPosition),
              archive.begin() + static_cast<std::ptrdiff_t>(entry->dataPosition + taken));
    start.DecryptBuffer(static_cast<std::uint32_t>(raw.size()), raw.data());
    EXPECT_EQ(reader->keys.key0, start.keys.key0);
    EXPECT_EQ(reader->keys.key1, start.keys.key1);
    EXPECT_EQ(reader->keys.key2, start.keys.key2);
}

// Refills cut from memory in the given sizes (cycled). After the last byte the source either
// stands at its end or, with failAfter, still promises more and then brings nothing.
class MemoryRefills final : public DlzRefillSource {
  public:
    MemoryRefills(const Bytes& data, std::vector<std::uint32_t> sizes, bool failAfter)
        : data_(data), sizes_(std::move(sizes)), failAfter_(failAfter) {}
    std::uint32_t Next(const std::uint8_t** bytes) override {
        ++calls;
        const std::size_t left = data_.size() - offset_;
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(left, sizes_[(calls - 1) % sizes_.size()]));
        *bytes = data_.data() + offset_;
        offset_ += n;
        return n;
    }
    bool AtEnd() const override { return !failAfter_ && offset_ == data_.size(); }
    std::size_t calls = 0;

  private:
    const Bytes& data_;
    std::vector<std::uint32_t> sizes_;
    bool failAfter_;
    std::size_t offset_ = 0;
};

// Decodes in rooms of `room` bytes until anything but OK; the bytes and that code.
std::pair<Bytes, std::int32_t> DecodeAll(DlzRefillSource* source, std::uint32_t room) {
    DlzStream stream{};
    EXPECT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    Bytes out;
    std::vector<std::uint8_t> buffer(room);
    std::int32_t result = dlz::OK;
    while (result == dlz::OK) {
        stream.outputNext = buffer.data();
        stream.outputLeft = room;
        result = DlzDecodeRefills(&stream, source);
        out.insert(out.end(), buffer.begin(), buffer.end() - stream.outputLeft);
    }
    DlzDecompressEnd(&stream);
    return {out, result};
}

// Refill sizes never change the bytes; how the input ends decides the code.
TEST(DlzDecodeRefills, EveryRefillSizeAndEveryEnd) {
    const Bytes content = MixedText(120000, 6);
    const Bytes whole = mkalz::Compress(1, content);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const struct {
        const char* what;
        const Bytes& data;
        std::vector<std::uint32_t> sizes;
        bool failAfter;
        std::int32_t code;
    } cases[] = {
        {"refills of 5000", whole, {5000}, false, dlz::END_OF_STREAM},
        {"refills of 1 byte", whole, {1}, false, dlz::END_OF_STREAM},
        {"refills of mixed sizes", whole, {7, 4999, 1, 313}, false, dlz::END_OF_STREAM},
        {"input ends before the end mark", cut, {5000}, false, dlz::UNEXPECTED_EOF},
        {"a refill brings nothing", cut, {5000}, true, dlz::IO_ERROR},
    };
    for (const auto& c : cases) {
        MemoryRefills source(c.data, c.sizes, c.failAfter);
        const auto [out, code] = DecodeAll(&source, 8192);
        EXPECT_EQ(code, c.code) << c.what;
        if (code == dlz::END_OF_STREAM) {
            EXPECT_TRUE(out == content) << c.what;
        }
    }
}

// A full room ends the call where it is: no refill is taken for it, so what a caller hands over
// next does not depend on input the sequential reader would only read on its next call.
TEST(DlzDecodeRefills, NoRefillWithoutRoom) {
    const Bytes content = MixedText(20000, 7);
    const Bytes whole = mkalz::Compress(1, content);
    MemoryRefills source(whole, {5000}, false);
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    std::uint8_t byte = 0;
    stream.outputNext = &byte;
    stream.outputLeft = 0;
    EXPECT_EQ(DlzDecodeRefills(&stream, &source), dlz::OK);
    EXPECT_EQ(source.calls, 0u);
    stream.outputLeft = 1;
    EXPECT_EQ(DlzDecodeRefills(&stream, &source), dlz::OK);
    EXPECT_EQ(byte, content[0]);
    EXPECT_EQ(source.calls, 1u);
    DlzDecompressEnd(&stream);
}

// The chunk loop with scripted fills: what the target is given, in which writes, the CRC and
// lastError, for every way a fill can return, a waiting full chunk and a refusing target.
TEST(DlzDecodeChunks, HandsOverWhatTheSequentialReaderWouldReturn) {
    struct Step {
        std::uint32_t produced;  // ROOM: fill the room
        std::int32_t result;
    };
    constexpr std::uint32_t ROOM = UINT32_MAX;
    constexpr std::uint32_t CHUNK = DLZ_OUTPUT_CHUNK;
    const struct {
        const char* what;
        std::uint32_t waiting;  // bytes already in the chunk
        std::vector<Step> steps;
        std::size_t refuseAfter;
        std::vector<std::uint32_t> writes;
        bool ended;
        std::int32_t lastError;
    } cases[] = {
        {"full chunks, then the rest",
         0,
         {{ROOM, dlz::OK}, {ROOM, dlz::OK}, {100, dlz::END_OF_STREAM}},
         SIZE_MAX,
         {CHUNK, CHUNK, 100},
         true,
         ERR_NONE},
        {"end mark right after a full chunk",
         0,
         {{ROOM, dlz::OK}, {0, dlz::END_OF_STREAM}},
         SIZE_MAX,
         {CHUNK},
         true,
         ERR_NONE},
        {"a failed fill loses its room",
         0,
         {{ROOM, dlz::OK}, {ROOM, dlz::DATA_ERROR}},
         SIZE_MAX,
         {CHUNK},
         false,
         ERR_DLZ_DECOMPRESS_FAILED},
        {"a waiting full chunk goes once the next fill returns",
         CHUNK,
         {{0, dlz::OK}, {5, dlz::END_OF_STREAM}},
         SIZE_MAX,
         {CHUNK, 5},
         true,
         ERR_NONE},
        {"a waiting full chunk is lost to a failure",
         CHUNK,
         {{0, dlz::UNEXPECTED_EOF}},
         SIZE_MAX,
         {},
         false,
         ERR_DLZ_DECOMPRESS_FAILED},
        {"a partial chunk is topped up to a full one",
         300,
         {{ROOM, dlz::OK}, {0, dlz::END_OF_STREAM}},
         SIZE_MAX,
         {CHUNK},
         true,
         ERR_NONE},
        {"the target refuses",
         0,
         {{ROOM, dlz::OK}, {ROOM, dlz::OK}},
         CHUNK + 1,
         {CHUNK, CHUNK},
         false,
         ERR_USER_ABORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Recorder : ExtractSink {
            bool Write(const std::uint8_t* data, std::uint32_t length) override {
                writes.push_back(length);
                bytes.insert(bytes.end(), data, data + length);
                return bytes.size() < refuseAfter;
            }
            std::vector<std::uint32_t> writes;
            Bytes bytes;
            std::size_t refuseAfter = SIZE_MAX;
        } sink;
        sink.refuseAfter = c.refuseAfter;
        ExtractTarget target{};
        target.sink = &sink;
        CTorvex reader;
        reader.lastError = ERR_NONE;
        DlzChunk chunk;
        chunk.fill = c.waiting;
        std::memset(chunk.bytes, 0xA5, c.waiting);
        Bytes expected(chunk.bytes, chunk.bytes + c.waiting);

        std::size_t next = 0;
        const bool ended =
            DlzDecodeChunks(&reader, &target, &chunk,
                            [&](std::uint8_t* room, std::uint32_t length, std::uint32_t* produced) {
                                EXPECT_LT(next, c.steps.size()) << "filled after the end";
                                const Step step = c.steps[std::min(next++, c.steps.size() - 1)];
                                *produced = step.produced == ROOM ? length : step.produced;
                                for (std::uint32_t i = 0; i < *produced; ++i)
                                    room[i] = static_cast<std::uint8_t>(next * 31 + i);
                                if (step.result == dlz::OK || step.result == dlz::END_OF_STREAM)
                                    expected.insert(expected.end(), room, room + *produced);
                                return step.result;
                            });
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(next, c.steps.size());
        EXPECT_EQ(sink.writes, c.writes);
        EXPECT_EQ(reader.lastError, c.lastError);
        expected.resize(sink.bytes.size());
        EXPECT_TRUE(sink.bytes == expected);

        // The CRC covers what the target took before any refusal; the result checks it.
        Bytes counted = sink.bytes;
        if (c.lastError == ERR_USER_ABORTED) counted.resize(counted.size() - sink.writes.back());
        EXPECT_EQ(chunk.crc, extractfixture::Crc(counted));
        EntryRecord entry{};
        entry.crc = chunk.crc;
        EXPECT_EQ(DlzChunksResult(&reader, chunk, entry), c.lastError == ERR_NONE ? 1 : 0);
        if (c.lastError == ERR_NONE) {
            entry.crc ^= 1;
            EXPECT_EQ(DlzChunksResult(&reader, chunk, entry), 0);
            EXPECT_EQ(reader.lastError, ERR_INVALID_CRC);
        }
    }
}

}  // namespace

// quill's deflate path against the reader's streaming path: the same bytes, result and
// lastError on sound and damaged entries, and quill's own decoder (igzip's streaming inflate,
// or libdeflate on whole entries where there is no ISA-L) really taken where it should be.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_crc.h"
#include "engine_extract.h"
#include "engine_inflate_stream.h"
#include "mkalz.h"
#include "torvex.h"

namespace {

using mkalz::Bytes;

// Keeps everything an extraction path writes, so that two runs over one entry can be compared byte
// for byte. With the default limit nothing is refused; a small one plays a sink that gives up.
class Recorder : public ExtractSink {
  public:
    explicit Recorder(std::size_t refuseAfter = SIZE_MAX) : refuseAfter_(refuseAfter) {}
    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        // Checked before anything is stored: a piece that would pass the limit is refused whole,
        // and `bytes` keeps just the pieces accepted before it.
        if (bytes.size() + length > refuseAfter_) return false;
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    Bytes bytes;

  private:
    std::size_t refuseAfter_;
};

// What one run left behind. lastError is copied out because the next run on the same reader
// overwrites it.
struct Outcome {
    int result;
    std::int32_t lastError;
    Bytes bytes;
};

// The same bytes on every run, in a cycle of 300: 100 bytes from the generator's top bits, then
// 200 drawn from the letters a to e. At i = 99 the index (i / 100) % 3 is 0, at i = 100 it is 1.
// Deflate so meets stretches that hardly shrink and stretches that do.
Bytes Sample(std::size_t size) {
    Bytes out(size);
    std::uint32_t x = 7;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (i / 100) % 3 ? static_cast<std::uint8_t>('a' + (x >> 16) % 5)
                               : static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

class QuillInflate : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quill-inflate-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        SetWholeEntryBudgetForTest(0);
        std::remove((folder_ + "/a.alz").c_str());
        rmdir(folder_.c_str());
    }

    // Opens an archive of `entries`; the reader keeps it until the next call.
    CTorvex& Open(const std::vector<mkalz::Entry>& entries) {
        const std::string path = folder_ + "/a.alz";
        mkalz::WriteFile(path, mkalz::MakeArchive(entries));
        // This destroys the reader of the call before, and with it the entry records that callers
        // still point to.
        reader_ = std::make_unique<CTorvex>();
        // An entry whose packed size reaches past the data ends the walk, yet counts.
        reader_->Open(path.c_str());
        return *reader_;
    }

    // Selects the entry afresh and gives it a new sink, so one reader can serve both paths in
    // turn. An entry locked with another password than `pw` is a wrong-password case.
    Outcome Run(EntryRecord* entry, bool quillPath, const char* password = "pw") {
        reader_->SetPassword(password);
        reader_->SelectEntry(entry);
        Recorder sink;
        const int result =
            quillPath ? ExtractEntry(reader_.get(), &sink) : reader_->ExtractToSink(&sink);
        return {result, reader_->lastError, std::move(sink.bytes)};
    }

    // Whether `path` (InflateWhole or InflateStreaming) decides the entry itself.
    bool Taken(EntryRecord* entry, bool (*path)(CTorvex*, ExtractSink*, int*) = InflateWhole) {
        reader_->SetPassword("pw");
        reader_->SelectEntry(entry);
        Recorder sink;
        int result = 0;
        return path(reader_.get(), &sink, &result);
    }

    std::string folder_;
    std::unique_ptr<CTorvex> reader_;
    // Builds with ISA-L stream through it; the others decode whole entries with libdeflate
    // where they have it (WebAssembly), else go through the reader (32-bit).
    const bool haveStreaming_ = InflateStreamingBuilt();
    const bool haveWhole_ = WholeEntryBudget() > 0;
};

mkalz::Entry Deflated(const Bytes& content) {
    mkalz::Entry entry;
    entry.name = "e";
    entry.method = 2;
    entry.content = content;
    return entry;
}

TEST_F(QuillInflate, SameOutcomeAsTheReaderOnSoundAndDamagedEntries) {
    const Bytes content = Sample(20000);
    const Bytes stream = mkalz::Compress(2, content);
    struct Case {
        const char* name;
        mkalz::Entry entry;
        bool whole;    // whether the whole-buffer decode takes it
        bool streams;  // whether the streaming path decides it (the reader settling a fault)
        std::int32_t lastError;
    };
    std::vector<Case> cases;
    // Every deflate entry whose packed data is there and whose password fits streams.
    const auto add = [&](const char* name, bool whole, std::int32_t error, auto change) {
        mkalz::Entry entry = Deflated(content);
        change(entry);
        const bool streams = error != ERR_INVALID_PASSWORD && !entry.compressedSize.has_value();
        cases.push_back({name, entry, whole, streams, error});
    };
    add("sound", true, ERR_NONE, [](mkalz::Entry&) {});
    add("encrypted", true, ERR_NONE, [](mkalz::Entry& e) { e.password = "pw"; });
    add("empty", true, ERR_NONE, [](mkalz::Entry& e) { e.content.clear(); });
    add("bytes behind the stream's end", true, ERR_NONE, [&](mkalz::Entry& e) {
        Bytes padded = stream;
        padded.insert(padded.end(), 100, 0xFF);
        e.rawData = padded;
    });
    add("wrong crc", false, ERR_INVALID_CRC, [](mkalz::Entry& e) { e.crc = 1; });
    add("size one short", false, ERR_NONE,
        [&](mkalz::Entry& e) { e.uncompressedSize = content.size() - 1; });
    add("size one long", false, ERR_NONE,
        [&](mkalz::Entry& e) { e.uncompressedSize = content.size() + 1; });
    add("stream cut short", false, ERR_INFLATE_FAILED, [&](mkalz::Entry& e) {
        e.rawData = Bytes(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    });
    add("damaged in the middle", false, ERR_INFLATE_FAILED, [&](mkalz::Entry& e) {
        Bytes damaged = stream;
        for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 40; ++i)
            damaged[i] ^= 0x5A;
        e.rawData = damaged;
    });
    // The reader reads on only while the stream goes on: one that ends before the data does
    // is sound, one that needs the missing bytes fails on the read.
    add("packed size past the data, stream ends before", false, ERR_NONE, [&](mkalz::Entry& e) {
        Bytes padded = stream;
        padded.insert(padded.end(), 6000, 0);
        e.rawData = padded;
        e.compressedSize = padded.size() + 1000;
    });
    add("packed size past the data, stream cut short", false, ERR_CANT_READ_FILE,
        [&](mkalz::Entry& e) {
            e.rawData = Bytes(stream.begin(), stream.end() - 1);
            e.compressedSize = stream.size() + 1000;
        });
    add("wrong password", false, ERR_INVALID_PASSWORD,
        [](mkalz::Entry& e) { e.password = "other"; });
    // Longer than the streaming window several times over, so that a fault or a CRC that does
    // not match comes after the sink has had some of the entry, which the reader must then
    // carry on from, not start again.
    const Bytes long_ = Sample(900000);
    const Bytes longStream = mkalz::Compress(2, long_);
    const auto addLong = [&](const char* name, std::int32_t error, auto change) {
        mkalz::Entry entry = Deflated(long_);
        change(entry);
        cases.push_back({name, entry, error == ERR_NONE, true, error});
    };
    addLong("long", ERR_NONE, [](mkalz::Entry&) {});
    addLong("long, encrypted", ERR_NONE, [](mkalz::Entry& e) { e.password = "pw"; });
    addLong("long, wrong crc", ERR_INVALID_CRC, [](mkalz::Entry& e) { e.crc = 1; });
    addLong("long, damaged near the end", ERR_INVALID_CRC, [&](mkalz::Entry& e) {
        Bytes damaged = longStream;
        for (std::size_t i = damaged.size() * 7 / 8; i < damaged.size() * 7 / 8 + 40; ++i)
            damaged[i] ^= 0x5A;
        e.rawData = damaged;
    });
    addLong("long, cut short", ERR_INFLATE_FAILED, [&](mkalz::Entry& e) {
        e.rawData = Bytes(longStream.begin(), longStream.end() - 100);
    });

    // Stored entries go through quill's own large pieces; the whole-buffer decode never takes
    // them.
    const auto addStored = [&](const char* name, std::int32_t error, const Bytes& data,
                               auto change) {
        mkalz::Entry entry = Deflated(data);
        entry.method = 0;
        change(entry);
        cases.push_back({name, entry, false, false, error});
    };
    const Bytes large = Sample((1u << 20) * 2 + 5000);  // three pieces
    addStored("stored", ERR_NONE, content, [](mkalz::Entry&) {});
    addStored("stored, several pieces, encrypted", ERR_NONE, large,
              [](mkalz::Entry& e) { e.password = "pw"; });
    addStored("stored, wrong crc", ERR_INVALID_CRC, large, [](mkalz::Entry& e) { e.crc = 1; });
    addStored("stored, wrong password", ERR_INVALID_PASSWORD, content,
              [](mkalz::Entry& e) { e.password = "other"; });
    addStored("stored, packed size past the data", ERR_CANT_READ_FILE, large,
              [&](mkalz::Entry& e) { e.compressedSize = large.size() + 10000; });
    addStored("stored, empty", ERR_NONE, Bytes{}, [](mkalz::Entry&) {});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTorvex& reader = Open({c.entry});
        ASSERT_GE(reader.entries.count, 1);
        EntryRecord* entry = &reader.entries.items[0];
        const Outcome streamed = Run(entry, false);
        const Outcome quill = Run(entry, true);
        EXPECT_EQ(quill.result, streamed.result);
        EXPECT_EQ(quill.lastError, streamed.lastError);
        EXPECT_EQ(quill.bytes, streamed.bytes);
        EXPECT_EQ(quill.lastError, c.lastError);
        EXPECT_EQ(Taken(entry), c.whole && haveWhole_);
        EXPECT_EQ(Taken(entry, InflateStreaming), c.streams && haveStreaming_);
    }
}

TEST_F(QuillInflate, RefusingSinkEndsAsAbortedOnBothPaths) {
    mkalz::Entry stored = Deflated(Sample(50000));
    stored.name = "s";
    stored.method = 0;
    CTorvex& reader = Open({Deflated(Sample(50000)), stored});
    // i / 2 picks the entry and i % 2 the path: deflated by the reader, deflated by quill, then
    // stored by the reader and stored by quill.
    for (int i = 0; i < 4; ++i) {
        const bool quillPath = i % 2 != 0;
        reader.SelectEntry(&reader.entries.items[i / 2]);
        Recorder sink(0);
        const int result = quillPath ? ExtractEntry(&reader, &sink) : reader.ExtractToSink(&sink);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reader.lastError, ERR_USER_ABORTED);
    }
}

TEST_F(QuillInflate, EntriesAboveTheBudgetStreamThroughTheReader) {
    const Bytes content = Sample(30000);
    CTorvex& reader = Open({Deflated(content)});
    EntryRecord* entry = &reader.entries.items[0];
    const std::uint64_t cost = WholeEntryCost(*entry);
    SetWholeEntryBudgetForTest(cost);
    EXPECT_EQ(Taken(entry), haveWhole_);
    SetWholeEntryBudgetForTest(cost - 1);
    EXPECT_FALSE(Taken(entry));
    const Outcome quill = Run(entry, true);
    EXPECT_EQ(quill.result, 1);
    EXPECT_EQ(quill.bytes, content);
}

// Each thread keeps its buffers for its next entry; those of all threads together stay within
// the one budget, so that jobs do not multiply it, and a thread that ends gives its share back.
TEST_F(QuillInflate, ThreadsShareOneBudgetForWholeEntries) {
    const Bytes content = Sample(30000);
    CTorvex& reader = Open({Deflated(content)});
    EntryRecord* entry = &reader.entries.items[0];
    // What this thread kept from earlier tests stays counted; one entry's worth is left.
    const std::uint64_t budget = WholeEntryHeld() + WholeEntryCost(*entry);
    SetWholeEntryBudgetForTest(budget);

    std::promise<bool> firstTook;
    std::promise<void> firstMayEnd;
    std::thread first([&] {
        firstTook.set_value(Taken(entry));
        firstMayEnd.get_future().wait();
    });
    EXPECT_EQ(firstTook.get_future().get(), haveWhole_);
    EXPECT_LE(WholeEntryHeld(), budget);
    std::thread([&] {
        EXPECT_FALSE(Taken(entry));
        const Outcome streamed = Run(entry, true);
        EXPECT_EQ(streamed.result, 1);
        EXPECT_EQ(streamed.bytes, content);
    }).join();
    firstMayEnd.set_value();
    first.join();
    std::thread([&] { EXPECT_EQ(Taken(entry), haveWhole_); }).join();
    EXPECT_LE(WholeEntryHeld(), budget);
}

TEST(QuillCrc, MatchesZlibAtEveryLengthAndAlignment) {
    const Bytes data = Sample(5000);
    for (std::size_t start : {0, 1, 3, 7}) {
        // Lengths on both sides of 16 and 64 test the change from whole blocks to leftover bytes.
        // The furthest read ends at 7 + 4990 = 4997, inside the 5000 bytes.
        for (std::size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 255, 4096, 4990}) {
            const std::uint8_t* at = data.data() + start;
            const auto ours = QuillCrc32(0, at, static_cast<std::uint32_t>(length));
            const auto zlib = static_cast<std::uint32_t>(crc32(0, at, static_cast<uInt>(length)));
            EXPECT_EQ(ours, zlib) << start << " " << length;
            // Continued from a running value, as the extraction paths call it.
            EXPECT_EQ(
                QuillCrc32(0x12345678u, at, static_cast<std::uint32_t>(length)),
                static_cast<std::uint32_t>(crc32(0x12345678u, at, static_cast<uInt>(length))));
        }
    }
}

}  // namespace

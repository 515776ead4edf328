// One block-sorting entry decoded on several threads must be indistinguishable from the
// sequential path: the same writes to the sink (chunk by chunk), result, lastError and check
// reports, on sound entries and on damaged, cut, encrypted, split and refused ones. Small
// limits force every path of the scheduler: blocks that run out of input, the exact path
// taking over mid-entry, windows replaced under running workers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dlz_blocks.h"
#include "dlz_convert.h"
#include "dlz_reader.h"
#include "extract_fixture.h"
#include "parallel_dlz.h"

namespace {

using extractfixture::Bytes;
using extractfixture::CheckReports;
using extractfixture::TempDir;

// Records every write; refuses once `limit` bytes have arrived, if a limit is given.
class RecordingSink : public ExtractSink {
  public:
    explicit RecordingSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        writes.push_back(length);
        bytes.insert(bytes.end(), data, data + length);
        return bytes.size() < limit_;
    }
    std::vector<std::uint32_t> writes;
    Bytes bytes;

  private:
    std::size_t limit_;
};

struct Result {
    int ok;
    std::int32_t lastError;
    std::vector<std::uint32_t> writes;
    Bytes bytes;
    int reports;
};

Result Extract(CTorvex& reader, DlzEntryDecoder* decoder, std::size_t limit, const char* password) {
    reader.blockDecoder = decoder;
    reader.SetPassword(password);
    reader.SelectEntry(&reader.entries.items[0]);
    RecordingSink sink(limit);
    testing::internal::CaptureStdout();
    const int ok = reader.ExtractToSink(&sink);
    const int reports = CheckReports(testing::internal::GetCapturedStdout());
    reader.blockDecoder = nullptr;
    return {ok, reader.lastError, sink.writes, sink.bytes, reports};
}

void ExpectSame(const Result& parallel, const Result& sequential) {
    EXPECT_EQ(parallel.ok, sequential.ok);
    EXPECT_EQ(parallel.lastError, sequential.lastError);
    EXPECT_EQ(parallel.writes, sequential.writes);
    EXPECT_TRUE(parallel.bytes == sequential.bytes) << "bytes differ";
    EXPECT_EQ(parallel.reports, sequential.reports);
}

// Limits that make every path happen on entries of a few blocks.
std::vector<ParallelDlzTuning> Tunings() {
    ParallelDlzTuning usual;
    usual.minCompressed = 0;
    ParallelDlzTuning starved = usual;  // blocks dispatched with too little input
    starved.dispatchAhead = 3000;
    starved.readAhead = 20000;
    starved.blocksPerThread = 1;
    ParallelDlzTuning tight = usual;  // windows replaced often
    tight.dispatchAhead = 400000;
    tight.readAhead = 5000;
    return {usual, starved, tight};
}

// Opens what may be a damaged archive; a cut one may list its entry and still fail to open.
std::unique_ptr<CTorvex> OpenAnyway(const TempDir& dir, const Bytes& archive,
                                    const std::vector<std::size_t>& volumes) {
    const std::string first = dir.File("fixture.alz");
    if (volumes.empty()) {
        mkalz::WriteFile(first, archive);
    } else {
        mkalz::WriteVolumes(first, mkalz::SplitVolumes(archive, volumes));
    }
    auto reader = std::make_unique<CTorvex>();
    testing::internal::CaptureStdout();
    reader->Open(first.c_str());
    testing::internal::GetCapturedStdout();
    return reader;
}

// One method-1 entry of `content`, optionally encrypted and split into volumes.
Bytes OneEntryArchive(const Bytes& content, const std::string& password) {
    mkalz::Entry entry =
        mkalz::TextEntry("big.txt", std::string(content.begin(), content.end()), 1);
    entry.password = password;
    return mkalz::MakeArchive({entry});
}

TEST(ParallelDlz, SameAsSequentialOnSoundAndDamagedEntries) {
    const Bytes text = extractfixture::MixedText(2300000, 5);
    const struct {
        const char* what;
        std::string password;
        std::vector<std::size_t> volumes;
    } shapes[] = {
        {"plain", "", {}},
        {"encrypted", "secret", {}},
        {"split", "", {300000, 250000, 90000}},
    };
    std::mt19937 random(16);
    for (const auto& shape : shapes) {
        const Bytes archive = OneEntryArchive(text, shape.password);
        std::uint64_t dataStart = 0;
        {
            TempDir probe;
            dataStart = extractfixture::OpenArchive(probe, archive)->entries.items[0].dataPosition;
        }
        const std::uint64_t dataLength = archive.size() - dataStart;
        for (int round = 0; round < 6; ++round) {
            Bytes damaged = archive;
            std::size_t limit = SIZE_MAX;
            if (round == 1) limit = 1500000;  // the sink refuses partway
            if (round == 2) damaged.resize(dataStart + dataLength * 2 / 3);  // cut
            if (round >= 3) {
                for (int flip = 0; flip < round - 2; ++flip) {
                    damaged[dataStart + random() % (dataLength - 40)] ^=
                        static_cast<std::uint8_t>(1u << (random() % 8));
                }
            }
            SCOPED_TRACE(std::string(shape.what) + " round " + std::to_string(round));
            TempDir dir;
            auto reader = OpenAnyway(dir, damaged, shape.volumes);
            if (reader->entries.count == 0) continue;
            const char* password = shape.password.empty() ? nullptr : shape.password.c_str();
            const Result sequential = Extract(*reader, nullptr, limit, password);
            if (round == 0) {
                ASSERT_EQ(sequential.ok, 1);
                ASSERT_TRUE(sequential.bytes == text);
            }
            for (const ParallelDlzTuning& tuning : Tunings()) {
                for (const int threads : {2, 3}) {
                    ParallelDlzDecoder parallel(threads, tuning);
                    ExpectSame(Extract(*reader, &parallel, limit, password), sequential);
                }
            }
        }
    }
}

// Bits [from, to) of `bits` appended to `out`, most significant bit first.
void AppendBits(std::vector<bool>* out, const Bytes& bits, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t bit = from; bit < to; ++bit)
        out->push_back(((bits[bit / 8] >> (7 - bit % 8)) & 1u) != 0);
}

Bytes Pack(const std::vector<bool>& bits) {
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
    return out;
}

// The bits of the stream's first block; 0 if it does not decode.
std::uint64_t FirstBlockBits(const Bytes& stream) {
    DlzStream probe{};
    if (DlzDecompressInit(&probe, 0, 0) != dlz::OK) return 0;
    std::uint64_t bits = 0;
    if (DlzBlockStart(&probe, stream.data(), static_cast<std::uint32_t>(stream.size()), 0,
                      nullptr) != dlz::OK ||
        DlzBlockDecode(&probe, &bits) != dlz::OK) {
        bits = 0;
    }
    DlzDecompressEnd(&probe);
    return bits;
}

// Two chunks of content whose block ends in the last byte of the first refill: text with its
// first `noisy` bytes scrambled, `noisy` found by bisection and then a step at a time.
Bytes FirstBlockEndingWithTheRefill() {
    const Bytes text = extractfixture::MixedText(2 * DLZ_OUTPUT_CHUNK, 11);
    const auto endByte = [&](std::size_t noisy, Bytes* content) {
        *content = text;
        std::mt19937 random(3);
        for (std::size_t i = 0; i < noisy; ++i)
            (*content)[i] = static_cast<std::uint8_t>(random());
        return (FirstBlockBits(testsupport::CompressDlz(*content)) + 7) / 8;
    };
    Bytes content;
    std::size_t low = 0;
    std::size_t high = text.size();
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        (endByte(middle, &content) < DLZ_READ_REFILL ? low : high) = middle;
    }
    for (std::size_t noisy = low > 64 ? low - 64 : 0; noisy < low + 64; ++noisy) {
        if (endByte(noisy, &content) == DLZ_READ_REFILL) return content;
    }
    return {};
}

// A first block of exactly two output chunks, then a second block: the sequential path
// decodes the second block before it hands over the chunk that ended with the first, so a
// second block that fails within the input at hand loses that chunk, and one that needs more
// input first (a long one) or decodes lets it through. A first block that ends with its refill
// leaves no input at hand, but the call that writes its second chunk begins by taking the next
// refill, so a short second block fails within it. The parallel path must do the same.
TEST(ParallelDlz, FullChunkAtABlockEndWaitsForTheNextBlock) {
    const Bytes usual = extractfixture::MixedText(2 * DLZ_OUTPUT_CHUNK, 11);
    const Bytes endsWithRefill = FirstBlockEndingWithTheRefill();
    ASSERT_FALSE(endsWithRefill.empty());

    const struct {
        const char* what;
        const Bytes& first;
        std::size_t secondSize;
        bool breakSecond;
        std::size_t expectedOutput;  // what the sequential path hands over
    } cases[] = {
        {"short second block fails", usual, 1000, true, DLZ_OUTPUT_CHUNK},
        {"long second block fails", usual, 300000, true, 2 * DLZ_OUTPUT_CHUNK},
        {"second block decodes", usual, 300000, false, 2 * DLZ_OUTPUT_CHUNK + 300000},
        {"first block ends with its refill, short second block fails", endsWithRefill, 1000, true,
         DLZ_OUTPUT_CHUNK},
        {"first block ends with its refill, long second block fails", endsWithRefill, 300000, true,
         2 * DLZ_OUTPUT_CHUNK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes firstStream = testsupport::CompressDlz(c.first);
        const std::uint64_t firstBits = FirstBlockBits(firstStream);
        ASSERT_GT(firstBits, 0u);
        const Bytes second = extractfixture::MixedText(c.secondSize, 12);
        const Bytes secondStream = testsupport::CompressDlz(second);
        std::vector<bool> bits;
        AppendBits(&bits, firstStream, 0, firstBits);
        const std::size_t secondStart = bits.size();
        AppendBits(&bits, secondStream, 0, secondStream.size() * 8);
        if (c.breakSecond) {
            // A primary index the header accepts but the block is too short for: the fault
            // shows only once the whole block is decoded.
            const std::uint32_t primary = 800000;
            for (std::size_t i = 0; i < 24; ++i)
                bits[secondStart + 32 + i] = ((primary >> (23 - i)) & 1u) != 0;
        }
        Bytes content = c.first;
        content.insert(content.end(), second.begin(), second.end());
        mkalz::Entry entry =
            mkalz::TextEntry("two.txt", std::string(content.begin(), content.end()), 1);
        entry.rawData = Pack(bits);
        TempDir dir;
        auto reader = extractfixture::OpenArchive(dir, mkalz::MakeArchive({entry}));

        const Result sequential = Extract(*reader, nullptr, SIZE_MAX, nullptr);
        EXPECT_EQ(sequential.bytes.size(), c.expectedOutput);
        EXPECT_EQ(sequential.ok, c.breakSecond ? 0 : 1);
        for (const ParallelDlzTuning& tuning : Tunings()) {
            ParallelDlzDecoder parallel(2, tuning);
            ExpectSame(Extract(*reader, &parallel, SIZE_MAX, nullptr), sequential);
        }
    }
}

// Entries below the size limit, and decoders of one thread, take the sequential path.
TEST(ParallelDlz, SmallEntriesAndOneThreadStaySequential) {
    const Bytes text = extractfixture::MixedText(30000, 2);
    TempDir dir;
    auto reader = extractfixture::OpenArchive(dir, OneEntryArchive(text, ""));
    const Result sequential = Extract(*reader, nullptr, SIZE_MAX, nullptr);
    ASSERT_EQ(sequential.ok, 1);
    ParallelDlzDecoder usual(4);
    ExpectSame(Extract(*reader, &usual, SIZE_MAX, nullptr), sequential);
    ParallelDlzTuning always;
    always.minCompressed = 0;
    ParallelDlzDecoder one(1, always);
    ExpectSame(Extract(*reader, &one, SIZE_MAX, nullptr), sequential);
}

}  // namespace

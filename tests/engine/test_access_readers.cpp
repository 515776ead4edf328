// Random access into entries, without FUSE: a read at any offset gives the bytes sequential
// extraction gives, whatever was read before and whatever the cache let go; a CRC or size
// fault is found where the entry ends and sticks; damage or a missing volume leaves what lies
// before it readable, and nothing that did not decode is handed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "access_fixtures.h"
#include "access_readers.h"
#include "torvex.h"

#ifndef QUILL_ACCESS_FIXTURES
#include <unistd.h>

#include <filesystem>

#include "mkalz.h"
#endif

namespace {

using accessfixtures::Bytes;
using accessfixtures::Damage;
using accessfixtures::Item;

// The folder holding the fixtures: written afresh where mkalz runs, the checked-in copies
// elsewhere.
const std::string& FixtureFolder() {
#ifdef QUILL_ACCESS_FIXTURES
    static const std::string folder = QUILL_ACCESS_FIXTURES;
#else
    // Removed with the program.
    struct Scratch {
        Scratch() {
            path = (std::filesystem::temp_directory_path() / "quill_access_XXXXXX").string();
            if (mkdtemp(path.data()) == nullptr) std::abort();
            accessfixtures::WriteAccessFixtures(path);
        }
        ~Scratch() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
    static const Scratch scratch;
    const std::string& folder = scratch.path;
#endif
    return folder;
}

class CollectSink : public ExtractSink {
  public:
    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    Bytes bytes;
};

// What sequential extraction makes of an entry: its result and the bytes before it.
struct Sequential {
    int result;
    Bytes bytes;
};

// One opened archive with the random-access state of one mount. Each reader gets an id of its
// own, so no reader finds another's pieces in the cache and every one decodes for itself.
class Archive {
  public:
    explicit Archive(const std::string& file, std::uint64_t cacheBytes = 64u << 20) {
        const std::string path = FixtureFolder() + "/" + file;
        opened_ = owner_.Open(path.c_str());
        shared_ = std::make_unique<AccessShared>(cacheBytes, &owner_);
        io_ = NewIo();
    }

    bool Opened() const { return opened_ == 1; }
    int Count() const { return owner_.entries.count; }
    const EntryRecord& Record(int index) const { return owner_.entries.items[index]; }
    AccessShared& Shared() { return *shared_; }
    CTorvex* Io() { return io_.get(); }

    // A reader of its own for a thread: every read goes through one.
    std::unique_ptr<CTorvex> NewIo() const {
        auto io = std::make_unique<CTorvex>();
        io->ShareVolumes(owner_);
        return io;
    }

    int Find(const std::string& name) const {
        for (int i = 0; i < Count(); ++i) {
            if (WholeName(Record(i)) == name) return i;
        }
        ADD_FAILURE() << name << " is not in the archive";
        return 0;
    }

    // Failed when the reader fails it or it decodes to another length than it records (which
    // the reader itself does not check).
    Sequential Extract(int index) {
        CTorvex reader;
        reader.ShareVolumes(owner_);
        reader.SetPassword(accessfixtures::PASSWORD);
        reader.SelectEntry(&owner_.entries.items[index]);
        CollectSink sink;
        const int result = reader.ExtractToSink(&sink);
        const bool sized = sink.bytes.size() == Record(index).uncompressedSize;
        return {result == 1 && sized ? 1 : 0, std::move(sink.bytes)};
    }

    // As the mount makes one: the cipher's keys at the first data byte from the password.
    std::unique_ptr<AccessReader> NewReader(int index, unsigned threads = ACCESS_THREADS_AUTO) {
        const EntryRecord& record = Record(index);
        KeyState keys{};
        if (CTorvex::IsEncrypted(record.flags) != 0) {
            CTorvex check;
            check.ShareVolumes(owner_);
            check.SetPassword(accessfixtures::PASSWORD);
            EXPECT_EQ(check.PrepareKeys(record), 1) << WholeName(record);
            keys = check.keys;
        }
        return MakeAccessReader(record, nextId_++, shared_.get(), keys, threads);
    }

  private:
    CTorvex owner_;
    int opened_ = 0;
    std::unique_ptr<AccessShared> shared_;
    std::unique_ptr<CTorvex> io_;
    std::atomic<std::uint64_t> nextId_{0};
};

// A read of [offset, offset + length) and what it gave.
struct Got {
    std::int64_t count;
    Bytes bytes;
};

Got ReadAt(AccessReader& reader, CTorvex* io, std::uint64_t offset, std::uint32_t length) {
    Bytes out(length, 0xA5);
    const std::int64_t count = reader.Read(io, offset, length, out.data());
    out.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return {count, std::move(out)};
}

// The bytes of `expected` a read of [offset, offset + length) should give.
Bytes Slice(const Bytes& expected, std::uint64_t offset, std::uint64_t length) {
    if (offset >= expected.size()) return {};
    const std::uint64_t end = std::min<std::uint64_t>(expected.size(), offset + length);
    return Bytes(expected.begin() + static_cast<std::ptrdiff_t>(offset),
                 expected.begin() + static_cast<std::ptrdiff_t>(end));
}

// With a sound entry, a read gives exactly the bytes asked for, clipped at the end. With a
// failed one, a read that succeeds gives only what the data truly decodes to (`truth`), and
// reaches no further than sequential extraction did before it failed, but for one output
// chunk: the sequential block-sorting path hands out its output DLZ_OUTPUT_CHUNK bytes at a
// time, so the end of the last sound block waits for a chunk that never fills, while random
// access hands out that block whole.
void ExpectConsistent(const Got& got, const Sequential& sequential, const Bytes& truth,
                      std::uint64_t offset, std::uint32_t length, const std::string& what) {
    if (sequential.result == 1) {
        ASSERT_GE(got.count, 0) << what;
        EXPECT_TRUE(got.bytes == Slice(sequential.bytes, offset, length)) << what;
        return;
    }
    if (got.count < 0) return;
    ASSERT_LE(offset + static_cast<std::uint64_t>(got.count),
              std::max<std::uint64_t>(offset, sequential.bytes.size() + DLZ_OUTPUT_CHUNK))
        << what << ": bytes past where sequential extraction failed";
    EXPECT_TRUE(got.bytes == Slice(truth, offset, got.bytes.size())) << what;
}

struct Span {
    std::uint64_t offset;
    std::uint32_t length;
};

// First reads at the places where a reader changes what it works from: the start, the middle,
// cipher key steps, a cache unit, the deflate checkpoint and the block-sorting block boundary
// (each read long enough to reach across), the last byte, a read cut by the end, the end and
// past it.
std::vector<Span> Places(std::uint64_t size) {
    return {{0, 4096},
            {size / 2, 10000},
            {ACCESS_KEY_STEP - 100, 200},
            {2 * ACCESS_KEY_STEP - 1, 2},
            {ACCESS_UNIT - 3000, 6000},
            {ACCESS_DEFLATE_SPAN - 5000, 250000},
            {850000, 150000},
            {size > 0 ? size - 1 : 0, 1},
            {size > 1000 ? size - 1000 : 0, 5000},
            {size, 10},
            {size + 12345, 10}};
}

void ReadEveryEntryAtAnyOffset(Archive& archive, unsigned threads, const std::string& how) {
    for (const Item& item : accessfixtures::SoundItems()) {
        SCOPED_TRACE(item.name + ", " + how);
        const int index = archive.Find(item.name);
        const Sequential sequential = archive.Extract(index);
        ASSERT_EQ(sequential.result, 1);
        ASSERT_TRUE(sequential.bytes == item.content);
        const std::uint64_t size = item.content.size();
        // Each place as the first read of a fresh reader, then again from what it learnt.
        for (const Span& place : Places(size)) {
            const std::string what = "at " + std::to_string(place.offset);
            std::unique_ptr<AccessReader> reader = archive.NewReader(index, threads);
            for (int time = 0; time < 2; ++time) {
                const Got got = ReadAt(*reader, archive.Io(), place.offset, place.length);
                ExpectConsistent(got, sequential, item.content, place.offset, place.length, what);
            }
            EXPECT_FALSE(reader->CheckFailed()) << what;
        }
        // The whole entry in pieces of an odd length, in a shuffled order.
        std::unique_ptr<AccessReader> reader = archive.NewReader(index, threads);
        constexpr std::uint32_t PIECE = 100003;
        std::vector<std::uint64_t> offsets;
        for (std::uint64_t at = 0; at < size; at += PIECE)
            offsets.push_back(at);
        std::shuffle(offsets.begin(), offsets.end(), std::mt19937(7));
        for (const std::uint64_t at : offsets) {
            const Got got = ReadAt(*reader, archive.Io(), at, PIECE);
            ExpectConsistent(got, sequential, item.content, at, PIECE,
                             "piece at " + std::to_string(at));
        }
    }
}

class AccessReaders : public testing::Test {};

// With a cache that keeps everything, and with one that keeps no piece, so that every read
// decodes again from where the first pass left a record (a block's bit, a deflate checkpoint);
// with the first pass on threads of its own, and on the reading thread.
TEST_F(AccessReaders, ReadsAtAnyOffsetGiveWhatSequentialExtractionGives) {
    for (const std::uint64_t capacity : {std::uint64_t{64} << 20, std::uint64_t{ACCESS_UNIT / 2}}) {
        for (const unsigned threads : {ACCESS_THREADS_AUTO, 0u}) {
            Archive archive("access.alz", capacity);
            ASSERT_TRUE(archive.Opened());
            ReadEveryEntryAtAnyOffset(
                archive, threads,
                "capacity " + std::to_string(capacity) + ", threads " + std::to_string(threads));
        }
    }
}

// The check can only be made at the end: reads before it succeed until one reaches it, and
// from then on none of the entry reads (damage that decodes may lie anywhere in it). Data that
// stops decoding leaves what came before it readable.
TEST_F(AccessReaders, ChecksFailAtTheEndAndStick) {
    Archive archive("damage.alz");
    ASSERT_TRUE(archive.Opened());
    for (const Item& item : accessfixtures::DamagedItems()) {
        SCOPED_TRACE(item.name);
        const int index = archive.Find(item.name);
        const Damage damage = accessfixtures::DamageOf(item);
        const Sequential sequential = archive.Extract(index);
        ASSERT_EQ(sequential.result, 0);
        const std::uint64_t recorded = archive.Record(index).uncompressedSize;
        std::unique_ptr<AccessReader> reader = archive.NewReader(index);

        Got got = ReadAt(*reader, archive.Io(), 0, 4096);
        ASSERT_EQ(got.count, 4096);
        ExpectConsistent(got, sequential, item.content, 0, 4096, "the start");
        got = ReadAt(*reader, archive.Io(), recorded - 100, 100);
        EXPECT_EQ(got.count, -1) << "the end";
        const std::pair<AccessFault, const char*> fault =
            damage == Damage::CRC ? std::pair{AccessFault::CRC, "invalid file CRC"}
            // Read on past the record, as extraction does, into bytes that are no block.
            : damage == Damage::DATA_CUT
                ? std::pair{AccessFault::DAMAGED, "bzip2 decompress failed"}
                : std::pair{AccessFault::SIZE, "size differs from recorded size"};
        EXPECT_EQ(reader->Fault(), fault.first);
        EXPECT_EQ(reader->Reason(), fault.second);
        EXPECT_EQ(reader->CheckFailed(), damage != Damage::DATA_CUT);
        for (const Span& place : {Span{0, 4096}, Span{recorded / 2, 10}, Span{recorded - 1, 1}}) {
            got = ReadAt(*reader, archive.Io(), place.offset, place.length);
            const std::string what = "again at " + std::to_string(place.offset);
            if (damage != Damage::DATA_CUT) {
                EXPECT_EQ(got.count, -1) << what;
            } else {
                ExpectConsistent(got, sequential, item.content, place.offset, place.length, what);
            }
        }
        if (damage == Damage::DATA_CUT) {
            EXPECT_EQ(ReadAt(*reader, archive.Io(), 0, 4096).count, 4096);
        }
    }
}

// A set missing its second volume: the entry whose data runs into it reads up to the gap, and
// fails past it. Block-sorting data is served in whole blocks, as sequential extraction
// delivers it; encrypted stored data in whole cipher key steps, each deciphered as one.
TEST_F(AccessReaders, ATruncatedSetIsServedUpToTheGap) {
    for (const auto& [file, item] :
         {std::pair{accessfixtures::PART_SORTED, accessfixtures::PartSortedItem()},
          std::pair{accessfixtures::PART_STORED, accessfixtures::PartStoredItem()}}) {
        SCOPED_TRACE(file);
        Archive archive(file);
        ASSERT_EQ(archive.Count(), 1) << "the entry before the gap is listed";
        const Sequential sequential = archive.Extract(0);
        ASSERT_EQ(sequential.result, 0);
        std::uint64_t readable = sequential.bytes.size();
        if (item.locked) readable -= readable % ACCESS_KEY_STEP;
        ASSERT_GT(readable, 4096u) << "the gap lies too early for the fixture to show anything";
        const std::uint64_t size = item.content.size();
        std::unique_ptr<AccessReader> reader = archive.NewReader(0);
        for (const Span& place : {Span{size - 4096, 4096}, Span{0, 4096}, Span{readable - 100, 100},
                                  Span{readable / 2, 1000}}) {
            const std::string what = "at " + std::to_string(place.offset);
            const Got got = ReadAt(*reader, archive.Io(), place.offset, place.length);
            ExpectConsistent(got, sequential, item.content, place.offset, place.length, what);
            if (place.offset + place.length <= readable) {
                EXPECT_EQ(got.count, place.length) << "before the gap, " << what;
            } else {
                EXPECT_EQ(got.count, -1) << "past the gap, " << what;
            }
        }
        EXPECT_EQ(reader->Fault(), AccessFault::READ);
        EXPECT_EQ(reader->Reason(),
                  "can't read the entry's data (a volume is missing or cut short)");
        EXPECT_FALSE(reader->CheckFailed());
    }
}

// Readers of every entry at once on several threads, through one small cache: it never holds
// more than its capacity, and what it let go is decoded again the same. A cache smaller than
// one unit keeps nothing, and every read decodes what it needs afresh.
TEST_F(AccessReaders, TheCacheStaysWithinItsCapacity) {
    for (const std::uint64_t capacity : {std::uint64_t{3} << 20, std::uint64_t{ACCESS_UNIT / 2}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        Archive archive("access.alz", capacity);
        ASSERT_TRUE(archive.Opened());
        const std::vector<Item> items = accessfixtures::SoundItems();
        std::vector<Sequential> sequential;
        for (const Item& item : items)
            sequential.push_back(archive.Extract(archive.Find(item.name)));
        std::atomic<std::uint64_t> mostHeld{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < items.size(); ++k) {
            threads.emplace_back([&, k] {
                std::unique_ptr<CTorvex> io = archive.NewIo();
                std::unique_ptr<AccessReader> reader =
                    archive.NewReader(archive.Find(items[k].name));
                std::mt19937 random(static_cast<std::uint32_t>(k));
                const std::uint64_t size = items[k].content.size();
                for (int read = 0; read < 40; ++read) {
                    const std::uint64_t at = size == 0 ? 0 : random() % size;
                    const auto length = static_cast<std::uint32_t>(1 + random() % 300000);
                    const Got got = ReadAt(*reader, io.get(), at, length);
                    if (got.count < 0 || got.bytes != Slice(sequential[k].bytes, at, length)) {
                        ++wrong;
                    }
                    std::uint64_t held = archive.Shared().cache.Held();
                    std::uint64_t most = mostHeld.load();
                    while (held > most && !mostHeld.compare_exchange_weak(most, held)) {
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_LE(mostHeld.load(), capacity);
        if (capacity < ACCESS_UNIT) {
            EXPECT_EQ(mostHeld.load(), 0u);
        }
    }
}

#ifndef QUILL_ACCESS_FIXTURES
// The Windows build reads the checked-in copies: they must be what the writer makes today.
TEST_F(AccessReaders, CheckedInFixturesAreCurrent) {
    const char* source = std::getenv("QUILL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    for (const char* name :
         {"access.alz", "damage.alz", accessfixtures::PART_SORTED, accessfixtures::PART_STORED}) {
        EXPECT_TRUE(mkalz::ReadFile(std::string(source) + "/tests/engine/fixtures/" + name) ==
                    mkalz::ReadFile(FixtureFolder() + "/" + name))
            << name << ": run make_access_fixtures tests/engine/fixtures";
    }
}
#endif

}  // namespace

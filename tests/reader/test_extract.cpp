// Extraction of the current entry by every method: buffers of every size, passwords, volume
// boundaries, the failure table, and the streaming sink. Archives come from mkalz with real
// zlib and libbz2 data.
#include <gtest/gtest.h>

#include <cstring>

#include "extract_fixture.h"

namespace {

using extractfixture::Bytes;
using extractfixture::CheckReports;
using extractfixture::Entry;
using extractfixture::MixedText;
using extractfixture::OpenArchive;
using extractfixture::TempDir;

// These values also index the expected error codes in WrongKeysThatPassTheCheckByteFailOnTheData,
// so the order and numbering of both lists have to agree.
constexpr std::uint8_t METHODS[] = {0, 1, 2};
constexpr std::uint8_t GUARD = 0xCC;

mkalz::Entry MakeEntry(std::uint8_t method, const Bytes& content, const std::string& name = "e") {
    mkalz::Entry entry;
    entry.name = name;
    entry.method = method;
    entry.content = content;
    return entry;
}

// One call's results, copied out at once because the next extraction overwrites the reader's
// lastError.
struct Outcome {
    int result;
    int lastError;
    Bytes stored;  // the buffer after the call, guard bytes behind bufferSize included
    int reports;
};

// Extracts entry `index` into a buffer of bufferSize bytes followed by guard bytes; a negative
// size passes a null buffer.
Outcome Extract(CTorvex& reader, int index, long bufferSize) {
    reader.SelectEntry(Entry(reader, index));
    // The 16 extra bytes exist even for size 0, so that case still passes a real pointer and stays
    // distinct from the null buffer of a negative size.
    Bytes buffer(bufferSize < 0 ? 0 : static_cast<std::size_t>(bufferSize) + 16, GUARD);
    // Reports go to standard output, so they are captured and counted. The capture has to be ended
    // by GetCapturedStdout before another one starts, because googletest allows one at a time.
    testing::internal::CaptureStdout();
    const int result =
        reader.ExtractToMemory(bufferSize < 0 ? nullptr : buffer.data(),
                               bufferSize < 0 ? 0u : static_cast<std::uint32_t>(bufferSize));
    const int reports = CheckReports(testing::internal::GetCapturedStdout());
    return Outcome{result, reader.lastError, buffer, reports};
}

// The count must not exceed bytes.size(), since nothing here clamps it. Callers pass a length they
// know the buffer or content to have.
Bytes Prefix(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// ---- buffers ---------------------------------------------------------------------------------

// A null buffer only checks; an exact or larger one gets everything; a smaller one gets exactly
// the entry's first bufferSize bytes with one check report, and the CRC still decides.
TEST(Extract, EveryMethodIntoEveryBufferSize) {
    const Bytes content = MixedText(20000);
    for (const std::uint8_t method : METHODS) {
        TempDir dir;
        auto reader = OpenArchive(dir, mkalz::MakeArchive({MakeEntry(method, content)}));
        // Only a real buffer that is too small earns a report: 5000, 8192 and 0 bytes for 20000
        // bytes of content. The result stays 1 in each row because the CRC runs over the whole
        // entry and not just over the stored part.
        const struct {
            long size;
            std::size_t expectStored;
            int reports;
        } cases[] = {{-1, 0, 0},      {20000, 20000, 0}, {25000, 20000, 0},
                     {5000, 5000, 1}, {8192, 8192, 1},   {0, 0, 1}};
        for (const auto& c : cases) {
            const Outcome out = Extract(*reader, 0, c.size);
            SCOPED_TRACE(testing::Message() << "method " << int(method) << " size " << c.size);
            EXPECT_EQ(out.result, 1);
            EXPECT_EQ(out.lastError, ERR_NONE);
            EXPECT_EQ(out.reports, c.reports);
            if (c.size < 0) continue;
            EXPECT_TRUE(Prefix(out.stored, c.expectStored) == Prefix(content, c.expectStored));
            // For size 25000 this covers the unused 5000 bytes as well as the 16 guards; for size
            // 5000 it covers the guards alone. The ASSERT stops at the first overwritten byte
            // instead of reporting thousands.
            for (std::size_t i = c.expectStored; i < out.stored.size(); ++i) {
                ASSERT_EQ(out.stored[i], GUARD) << "byte " << i << " written past the entry";
            }
        }
    }
}

// written + length must not wrap: a chunk longer than the whole address space still stores
// only the room left.
TEST(Extract, WriteToTargetNeverWrapsTheFillCount) {
    CTorvex reader;
    std::uint8_t buffer[16];
    std::memset(buffer, GUARD, sizeof buffer);
    // Just 8 bytes back the huge length passed below, so the code may read no more than the room
    // allows. With 8 of 12 bytes filled, that is data[0] to data[3].
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ExtractTarget target{};
    target.buffer = buffer;
    target.bufferSize = 12;
    target.written = 8;
    testing::internal::CaptureStdout();
    // In 32 bits, 8 + 0xFFFFFFFC wraps to 4, which is below bufferSize and would pass a plain sum
    // check. Comparing the length with the room left, 12 - 8 = 4, gives the right answer.
    EXPECT_EQ(reader.WriteToTarget(&target, data, 0xFFFFFFFCu), -1);
    EXPECT_EQ(reader.WriteToTarget(&target, data, 1), -1);  // nothing after an overflow
    // Two refused writes make one report: the second call finds the target already overflowed and
    // stays silent.
    EXPECT_EQ(CheckReports(testing::internal::GetCapturedStdout()), 1);
    EXPECT_EQ(target.written, 12u);
    EXPECT_EQ(std::memcmp(buffer + 8, data, 4), 0);
    // Index 12 is the first byte past bufferSize but still inside the 16-byte array, so an overrun
    // by one shows up here without touching foreign memory.
    EXPECT_EQ(buffer[12], GUARD);
}

// ---- passwords -------------------------------------------------------------------------------

TEST(Extract, EncryptedEntriesNeedTheRightPassword) {
    const Bytes content = MixedText(12000, 2);
    for (const std::uint8_t method : METHODS) {
        // Two entries with the same content and password differ in the source of the password
        // check byte: the high byte of the CRC for one, the high byte of the DOS time for the
        // other.
        mkalz::Entry byCrc = MakeEntry(method, content, "crc");
        byCrc.password = "s3cret pass";
        mkalz::Entry byTime = byCrc;
        byTime.name = "time";
        byTime.checkByteFromTime = true;
        // The low 16 bits, 0x1234, are the time and the high 16 bits the date.
        byTime.dosDateTime = 0x5A8C1234u;  // time high byte 0x12
        byTime.crc = std::nullopt;
        TempDir dir;
        auto reader = OpenArchive(dir, mkalz::MakeArchive({byCrc, byTime}));
        // If the CRC also began with 0x12, both sources would give the same check byte and the
        // test could not tell which one the reader used.
        ASSERT_NE(Entry(*reader, 1)->crc >> 24, 0x12u) << "the fixture needs distinct bytes";
        SCOPED_TRACE(testing::Message() << "method " << int(method));

        // No password, or a wrong one: nothing of the data is read.
        reader->Seek(0);
        Outcome out = Extract(*reader, 0, 12000);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.lastError, ERR_PASSWORD_NOT_SET);
        EXPECT_EQ(reader->Tell(), 0u);
        // Only the case of the last letter differs, so a comparison that ignored case or the final
        // character would be noticed.
        reader->SetPassword("s3cret pasS");
        out = Extract(*reader, 0, 12000);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.lastError, ERR_INVALID_PASSWORD);
        EXPECT_EQ(reader->Tell(), 0u);
        EXPECT_EQ(out.stored[0], GUARD);

        reader->SetPassword("s3cret pass");
        for (int index : {0, 1}) {
            out = Extract(*reader, index, 12000);
            EXPECT_EQ(out.result, 1) << "entry " << index;
            EXPECT_TRUE(Prefix(out.stored, 12000) == content) << "entry " << index;
        }
        // Cleared again.
        reader->SetPassword(nullptr);
        EXPECT_EQ(Extract(*reader, 0, -1).lastError, ERR_PASSWORD_NOT_SET);
    }
}

// A wrong password whose check byte happens to match: the keys are wrong for the data, and
// the path ends by its own checks.
TEST(Extract, WrongKeysThatPassTheCheckByteFailOnTheData) {
    const Bytes content = MixedText(12000, 6);
    for (const std::uint8_t method : METHODS) {
        mkalz::Entry entry = MakeEntry(method, content);
        entry.password = "right";
        TempDir dir;
        auto reader = OpenArchive(dir, mkalz::MakeArchive({entry}));
        // The check is a single byte, so about one wrong password in 256 gets through. The loop
        // tries wrong0, wrong1 and so on until one does. If the cap of 20000 is reached, lastError
        // is still ERR_INVALID_PASSWORD and the last expectation fails.
        Outcome out{};
        int tries = 0;
        do {
            reader->SetPassword(("wrong" + std::to_string(tries++)).c_str());
            out = Extract(*reader, 0, -1);
        } while (out.lastError == ERR_INVALID_PASSWORD && tries < 20000);
        SCOPED_TRACE(testing::Message() << "method " << int(method) << " tries " << tries);
        EXPECT_EQ(out.result, 0);
        // Indexed by method. ERR_INVALID_CRC is accepted for all three because wrongly deciphered
        // bytes can by chance form a complete stream, which then fails only at the final
        // comparison.
        const int expected[] = {ERR_INVALID_CRC, ERR_DLZ_DECOMPRESS_FAILED, ERR_INFLATE_FAILED};
        EXPECT_TRUE(out.lastError == expected[method] || out.lastError == ERR_INVALID_CRC)
            << out.lastError;
    }
}

// ---- where the data lies ---------------------------------------------------------------------

// Every entry's data crosses volume boundaries, some of them inside one chunk or refill.
TEST(Extract, DataAcrossVolumes) {
    std::vector<mkalz::Entry> entries;
    std::vector<Bytes> contents;
    for (const std::uint8_t method : METHODS) {
        for (const bool encrypted : {false, true}) {
            // The seeds run from 10 to 15, one per entry, so data taken from the wrong entry
            // cannot pass as the right content. Names repeat in pairs, which does no harm as
            // entries are picked by index.
            contents.push_back(MixedText(60000, 10 + method * 2 + encrypted));
            entries.push_back(MakeEntry(method, contents.back(), "v" + std::to_string(method)));
            if (encrypted) entries.back().password = "vol";
        }
    }
    const Bytes archive = mkalz::MakeArchive(entries);
    std::vector<std::size_t> counts;
    // Volume sizes vary between 1000 and 7999 bytes: 1000, 3731, 6462, 2193 and so on. Stopping
    // 9000 bytes before the end leaves at least 1002 bytes after the listed counts, so they never
    // ask for more than the archive holds.
    for (std::size_t total = 0, step = 0; total + 9000 < archive.size(); ++step) {
        counts.push_back(1000 + (step * 2731) % 7000);
        total += counts.back();
    }
    TempDir dir;
    auto reader = OpenArchive(dir, archive, counts);
    // Guards the test itself: with better compressed content or larger steps the archive could end
    // up in a few volumes and hardly cross a boundary.
    ASSERT_GT(reader->volumeCount, 10);
    // Set once for all entries, so the unencrypted ones also show that a password is ignored where
    // none is needed.
    reader->SetPassword("vol");
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const Outcome out = Extract(*reader, i, static_cast<long>(contents[i].size()));
        EXPECT_EQ(out.result, 1) << "entry " << i << " lastError " << out.lastError;
        EXPECT_TRUE(Prefix(out.stored, contents[i].size()) == contents[i]) << "entry " << i;
    }
}

// Method 1 reads to its end mark: records behind it, the end of the archive and the recorded
// sizes don't matter.
TEST(Extract, BlockSortingIgnoresRecordedSizes) {
    const Bytes content = MixedText(30000, 8);
    const Bytes other = MixedText(7000, 9);
    const Bytes followed =
        mkalz::MakeArchive({MakeEntry(1, content, "a"), MakeEntry(0, other, "b")});
    // No directory or end record follows here, so the stream's last byte is also the last byte of
    // the archive.
    const Bytes last = mkalz::Writer().ArchiveHeader().Local(MakeEntry(1, content)).Data();
    for (const Bytes* archive : {&followed, &last}) {
        TempDir dir;
        auto reader = OpenArchive(dir, *archive);
        EntryRecord* entry = Entry(*reader, 0);
        // Copied before the loop overwrites the record, so the first round uses the true size. The
        // values 0 and 1 would stop a size-bound reader too early, and ~0ull would send it past
        // the end or overflow a sum.
        const std::uint64_t sizes[] = {entry->compressedSize, 0, 1, ~0ull};
        for (const std::uint64_t size : sizes) {
            entry->compressedSize = size;
            entry->uncompressedSize = size;
            const Outcome out = Extract(*reader, 0, 30000);
            EXPECT_EQ(out.result, 1) << size;
            EXPECT_TRUE(Prefix(out.stored, 30000) == content) << size;
        }
    }
}

// Compressed bytes behind the end of a deflate stream are never read.
TEST(Extract, DeflateStopsReadingAtItsStreamEnd) {
    const Bytes content = MixedText(3000, 4);
    mkalz::Entry entry = MakeEntry(2, content);
    Bytes data = mkalz::Compress(2, content);
    // The whole stream has to fit into the first 4096-byte input chunk; otherwise a correct reader
    // would need a second one and the position checked at the end would be wrong.
    ASSERT_LT(data.size(), 4096u);
    data.resize(data.size() + 20000, 0xFF);
    entry.rawData = data;
    TempDir dir;
    auto reader = OpenArchive(dir, mkalz::MakeArchive({entry}));
    const Outcome out = Extract(*reader, 0, 3000);
    EXPECT_EQ(out.result, 1);
    // Exactly one input chunk was taken. A reader that followed the recorded size would have gone
    // on through the 20000 filler bytes.
    EXPECT_EQ(reader->Tell(), Entry(*reader, 0)->dataPosition + 4096);
}

// ---- failures --------------------------------------------------------------------------------

TEST(Extract, FailuresSetTheirCodes) {
    const Bytes content = MixedText(20000, 12);
    auto withData = [&](std::uint8_t method, const Bytes& data) {
        mkalz::Entry entry = MakeEntry(method, content);
        entry.rawData = data;
        return entry;
    };
    auto withCrc = [&](std::uint8_t method, std::uint32_t crc) {
        mkalz::Entry entry = MakeEntry(method, content);
        entry.crc = crc;
        return entry;
    };
    // Flipping one bit guarantees a value different from the true CRC whatever the content is.
    const std::uint32_t wrongCrc = extractfixture::Crc(content) ^ 0x100u;
    const Bytes deflated = mkalz::Compress(2, content);
    const Bytes sorted = mkalz::Compress(1, content);
    // Both decoders refuse this at once: the first three bits select deflate's reserved block
    // type, and 0xFF is not the first byte of a block-sorting mark.
    const Bytes garbage(3000, 0xFF);
    // The CRC of no bytes is 0, so an empty entry succeeds with 0 and fails with 5. The comparison
    // is made even when there was nothing to read.
    mkalz::Entry emptyStored = MakeEntry(0, {});
    mkalz::Entry emptyStoredBadCrc = emptyStored;
    emptyStoredBadCrc.crc = 5;

    const struct {
        const char* what;
        mkalz::Entry entry;
        int lastError;
        int result;
    } cases[] = {
        {"stored, wrong crc", withCrc(0, wrongCrc), ERR_INVALID_CRC, 0},
        {"block-sorting, wrong crc", withCrc(1, wrongCrc), ERR_INVALID_CRC, 0},
        {"deflate, wrong crc", withCrc(2, wrongCrc), ERR_INVALID_CRC, 0},
        {"stored, size 0, crc 0", emptyStored, ERR_NONE, 1},
        {"stored, size 0, crc 5", emptyStoredBadCrc, ERR_INVALID_CRC, 0},
        {"deflate, damaged", withData(2, garbage), ERR_INFLATE_FAILED, 0},
        {"deflate, no end within its size", withData(2, Prefix(deflated, deflated.size() / 2)),
         ERR_INFLATE_FAILED, 0},
        {"deflate, size 0", withData(2, {}), ERR_INFLATE_FAILED, 0},
        {"block-sorting, damaged", withData(1, garbage), ERR_DLZ_DECOMPRESS_FAILED, 0},
        {"block-sorting, cut", withData(1, Prefix(sorted, sorted.size() / 2)),
         ERR_DLZ_DECOMPRESS_FAILED, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Written without a directory, so the cut block-sorting stream, which pays no attention to
        // its size, meets the end of the data and not the bytes of a following record.
        const Bytes archive = mkalz::Writer().ArchiveHeader().Local(c.entry).Data();
        auto reader = OpenArchive(dir, archive);
        const Outcome out = Extract(*reader, 0, 20000);
        EXPECT_EQ(out.result, c.result) << c.what;
        EXPECT_EQ(out.lastError, c.lastError) << c.what;
        EXPECT_EQ(out.reports, 0) << c.what;
        // The size condition leaves out the empty stored entry, whose buffer still holds guard
        // bytes. For the others the CRC is judged after everything is stored, so a mismatch leaves
        // the full content in the buffer.
        if (c.lastError == ERR_INVALID_CRC && c.entry.content.size() == content.size()) {
            EXPECT_TRUE(Prefix(out.stored, 20000) == content) << c.what << ": bytes kept";
        }
    }
}

// A size reaching past the archive data: the read that can't be completed ends the stored and
// the deflate path with code 7, not with a CRC verdict over part of the data.
TEST(Extract, ReadFailureIsCantReadFile) {
    const Bytes content = MixedText(20000, 13);
    const Bytes deflated = mkalz::Compress(2, content);
    mkalz::Entry cutDeflate = MakeEntry(2, content);
    // The stream must be incomplete: a whole one would reach its end mark and succeed before the
    // missing bytes were ever asked for.
    cutDeflate.rawData = Prefix(deflated, 2000);
    for (const mkalz::Entry& entry : {MakeEntry(0, content), cutDeflate}) {
        TempDir dir;
        auto reader = OpenArchive(dir, mkalz::Writer().ArchiveHeader().Local(entry).Data());
        // Changed in the reader's record after opening, so the archive itself stays well formed.
        // The same kind of cut stream with an honest size gives ERR_INFLATE_FAILED instead, as in
        // FailuresSetTheirCodes.
        Entry(*reader, 0)->compressedSize += 100000;
        const Outcome out = Extract(*reader, 0, 20000);
        EXPECT_EQ(out.result, 0) << int(entry.method);
        EXPECT_EQ(out.lastError, ERR_CANT_READ_FILE) << int(entry.method);
    }
}

TEST(Extract, UnknownMethodReadsNothing) {
    TempDir dir;
    auto reader = OpenArchive(dir, mkalz::MakeArchive({MakeEntry(0, MixedText(100))}));
    for (const std::uint8_t method : {3, 0xFF}) {
        Entry(*reader, 0)->method = method;
        // An arbitrary position that is not the entry's data, so any seek or read made before the
        // method is rejected would show in Tell.
        reader->Seek(7);
        const Outcome out = Extract(*reader, 0, 100);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.lastError, ERR_UNKNOWN_METHOD);
        EXPECT_EQ(out.reports, 1);
        EXPECT_EQ(reader->Tell(), 7u);
        EXPECT_EQ(out.stored[0], GUARD);
    }
}

// ---- the streaming sink ----------------------------------------------------------------------

class CollectingSink : public ExtractSink {
  public:
    // The limit is tested before a chunk is added, so the collected bytes can pass it by part of a
    // chunk, and the refused chunk is not kept. The default never refuses in practice.
    explicit CollectingSink(std::size_t refuseAfter = SIZE_MAX) : refuseAfter_(refuseAfter) {}
    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        ++calls;
        if (bytes.size() >= refuseAfter_) return false;
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    Bytes bytes;
    int calls = 0;

  private:
    std::size_t refuseAfter_;
};

TEST(Extract, SinkGetsTheSameBytesAndMayStop) {
    const Bytes content = MixedText(50000, 14);
    for (const std::uint8_t method : METHODS) {
        SCOPED_TRACE(testing::Message() << "method " << int(method));
        mkalz::Entry secret = MakeEntry(method, content, "secret");
        secret.password = "pw";
        TempDir dir;
        auto reader = OpenArchive(dir, mkalz::MakeArchive({MakeEntry(method, content), secret}));
        reader->SetPassword("pw");
        for (int index : {0, 1}) {
            reader->SelectEntry(Entry(*reader, index));
            CollectingSink sink;
            EXPECT_EQ(reader->ExtractToSink(&sink), 1);
            EXPECT_TRUE(sink.bytes == content);
        }

        // With a limit of 1 the first chunk is accepted, as 0 bytes are held, and the second is
        // refused. The content has to be long enough for two chunks by every method, hence 50000
        // bytes.
        CollectingSink refusing(1);
        reader->SelectEntry(Entry(*reader, 0));
        EXPECT_EQ(reader->ExtractToSink(&refusing), 0);
        EXPECT_EQ(reader->lastError, ERR_USER_ABORTED);
        EXPECT_EQ(refusing.calls, 2);  // nothing is offered after the refusal
    }
}

// ---- the members the engine goes through ------------------------------------------------------

// The data size is the archive's bytes however the set is cut; the context's CRC function is
// the one that decides the result, and only for that call.
TEST(Extract, EngineMembersSizeAndCrcFunction) {
    const Bytes content = MixedText(30000, 21);
    const Bytes archive = mkalz::MakeArchive({MakeEntry(0, content), MakeEntry(1, content, "b")});
    for (const bool split : {false, true}) {
        TempDir dir;
        auto reader =
            OpenArchive(dir, archive,
                        split ? std::vector<std::size_t>{7000, 9000} : std::vector<std::size_t>{});
        EXPECT_EQ(reader->DataSize(), archive.size()) << "split " << split;
    }
    // Static so that the lambdas below can count their calls without a capture.
    static int calls;
    const struct {
        CrcFunction crc;
        int result;
    } cases[] = {
        {[](std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) {
             ++calls;
             return static_cast<std::uint32_t>(crc32(crc, bytes, count));
         },
         1},
        {[](std::uint32_t, const std::uint8_t*, std::uint32_t) {
             // A constant that does not match the recorded CRC: the data is intact, so a result of
             // 0 can come only from this function's value being the one compared.
             ++calls;
             return 0x1234u;
         },
         0},
    };
    TempDir dir;
    auto reader = OpenArchive(dir, archive);
    for (int index : {0, 1}) {
        for (const auto& c : cases) {
            calls = 0;
            reader->SelectEntry(Entry(*reader, index));
            CollectingSink sink;
            ExtractContext context;
            context.crc = c.crc;
            EXPECT_EQ(reader->ExtractToSink(&sink, context), c.result) << "entry " << index;
            EXPECT_GT(calls, 0);
            EXPECT_EQ(reader->lastError, c.result == 1 ? ERR_NONE : ERR_INVALID_CRC);
            // Holds after the failing call too, so a later extraction without a context does not
            // inherit this function.
            EXPECT_EQ(reader->crcFunction, nullptr);
        }
    }
}

// Keys handed out at the first data byte decipher any later part from a state kept on the way,
// and leave the reader's own keys where they were.
TEST(Extract, EngineMembersKeysAndDecryptWith) {
    const Bytes content = MixedText(20000, 22);
    mkalz::Entry secret = MakeEntry(0, content, "secret");
    secret.password = "pw";
    TempDir dir;
    auto reader = OpenArchive(dir, mkalz::MakeArchive({secret}));
    EntryRecord* entry = Entry(*reader, 0);
    KeyState start{};
    // Without a password no keys can be derived, and the failure is reported through lastError as
    // in a full extraction.
    EXPECT_EQ(reader->EntryKeys(*entry, &start), 0);
    EXPECT_EQ(reader->lastError, ERR_PASSWORD_NOT_SET);
    reader->SetPassword("pw");
    ASSERT_EQ(reader->EntryKeys(*entry, &start), 1);

    Bytes packed(static_cast<std::size_t>(entry->compressedSize));
    // Stored data is as long as its content, so equality shows that the record's compressedSize
    // leaves out the 12-byte encryption header. The data position lies behind that header as well.
    ASSERT_EQ(packed.size(), content.size());
    ASSERT_EQ(reader->Seek(entry->dataPosition), 1);
    // Read returns the bytes still enciphered; deciphering is left to the caller's own key state.
    ASSERT_EQ(reader->Read(packed.data(), static_cast<std::uint32_t>(packed.size()), nullptr), 1);
    const KeyState own = reader->keys;
    // A working copy: DecryptWith advances the state it is given, byte by byte, while start stays
    // valid for the first data byte.
    KeyState keys = start;
    Bytes first(packed.begin(), packed.begin() + 7777);
    reader->DecryptWith(&keys, static_cast<std::uint32_t>(first.size()), first.data());
    // The keys now stand at byte 7777, which is what this part needs. Deciphering it from start
    // would give wrong bytes, because each key state depends on all the plain bytes before it.
    Bytes rest(packed.begin() + 7777, packed.end());
    reader->DecryptWith(&keys, static_cast<std::uint32_t>(rest.size()), rest.data());
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_TRUE(first == content);
    EXPECT_TRUE(own.key0 == reader->keys.key0 && own.key1 == reader->keys.key1 &&
                own.key2 == reader->keys.key2);
}

}  // namespace

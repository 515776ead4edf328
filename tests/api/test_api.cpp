// The public API end to end on archives made by mkalz: every method, plain and encrypted,
// in one file and split, opened from files and from memory through qm_open_io, read whole
// and at offsets; the errors callers act on; and threads = 0 starting no thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api_test_support.h"

namespace {

using apitest::Bytes;
using apitest::Collect;
using apitest::MemoryIo;
using apitest::MemoryVolumes;
using apitest::Options;
using apitest::Sample;
using apitest::StopAtOnce;
using apitest::ThreadCount;

// Gives each test its own scratch folder: SetUp makes it before the body runs, TearDown deletes it
// with whatever the test wrote. Tests that open archives by path go through Write; those that use
// memory volumes call Split and leave the folder empty.
class Api : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillmark-api-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and can be copied to folder_ only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + folder_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The archive in `parts` volumes; returns the first volume's path.
    std::string Write(const Bytes& data, int parts = 1, const std::string& name = "set.alz") {
        // Holds the sizes of the first parts - 1 volumes, and what remains goes to the last one.
        // Ten bytes in three parts give counts {3, 3} and leave 4 bytes; with one part the list
        // stays empty.
        std::vector<std::size_t> counts;
        for (int i = 1; i < parts; ++i)
            counts.push_back(data.size() / static_cast<std::size_t>(parts));
        // Calls that keep the default name share one path, so a test has to close one archive
        // before writing the next there, or pass its own name to keep both, as
        // OpeningSaysWhyItFailed does.
        const std::string path = folder_ + "/" + name;
        mkalz::WriteVolumes(path, mkalz::SplitVolumes(data, counts));
        return path;
    }

    static std::vector<Bytes> Split(const Bytes& data, int parts) {
        return apitest::Split(data, parts);
    }

    std::string folder_;
};

// Every byte of the entry through qm_reader_pread: in steps that do not divide the block
// sizes, backwards, and across the end.
void ExpectReadsMatch(qm_archive* archive, size_t index, const Bytes& content) {
    // The function returns void because ASSERT_ macros need that. A failed assertion here leaves
    // this helper, while the calling test goes on with its next line.
    qm_reader* reader = nullptr;
    ASSERT_EQ(qm_reader_open(&reader, archive, index), QM_OK) << qm_last_error_text(archive);
    const std::size_t step = 65521;
    Bytes buffer(step);
    // Starts one step beyond the last full step and walks down to offset 0. For 3000017 bytes,
    // back begins at 3013966, so the first read is at 2948445 and expects the last 51572 bytes.
    // The final round has back == step; the subtraction then gives 0 and ends the loop, so the
    // unsigned value does not wrap.
    for (std::size_t back = (content.size() / step) * step + step; back >= step; back -= step) {
        const std::size_t at = back - step;
        const int64_t got = qm_reader_pread(reader, buffer.data(), step, at);
        // When the size is an exact multiple of the step, the first read starts right at the end
        // and must give 0 bytes. Otherwise the first read is short and the later ones are full.
        const std::size_t want = at >= content.size() ? 0 : std::min(step, content.size() - at);
        ASSERT_EQ(got, static_cast<int64_t>(want)) << at << ": " << qm_reader_error_text(reader);
        ASSERT_EQ(0, std::memcmp(buffer.data(), content.data() + at, want)) << at;
    }
    // An offset beyond the end is not an error: the reader answers 0 bytes, just as it does
    // exactly at the end.
    EXPECT_EQ(qm_reader_pread(reader, buffer.data(), 10, content.size() + 5), 0);
    qm_reader_close(reader);
}

// One row of the table below. The rows are written as positional initialisers, so the order of
// these fields is part of the table.
struct Case {
    // Written into both file entries and expected back unchanged in qm_entry.method.
    std::uint8_t method;
    const char* password;  // null: plain
    // The number of volumes the archive is cut into, which is also the count that
    // info.volume_count must report.
    int parts;
    bool fromMemory;
    unsigned threads;
};

// Api already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ApiMethods : public Api, public ::testing::WithParamInterface<Case> {};

TEST_P(ApiMethods, ListExtractAndReadAtOffsets) {
    const Case c = GetParam();
    std::vector<mkalz::Entry> entries(3);
    entries[0].name = "dir\\";
    // The directory entry has no content, so the extraction loop below expects it to succeed and
    // deliver nothing.
    entries[0].sizeWidth = 0;
    entries[0].attributes = 0x10;
    entries[1] = mkalz::TextEntry("dir\\small.txt", "a small entry\n", c.method);
    entries[2].name = "dir\\large.bin";
    // Large enough for ExpectReadsMatch to need 46 steps, with an odd tail so that the last step
    // is short.
    entries[2].content = Sample(3 * 1000 * 1000 + 17, c.method + 1u);
    entries[2].method = c.method;
    for (mkalz::Entry& entry : entries) {
        // The attribute test keeps the password off the directory entry; the two file entries get
        // it.
        if (c.password != nullptr && entry.attributes != 0x10) entry.password = c.password;
    }
    const Bytes data = mkalz::MakeArchive(entries);

    // The callbacks work on this object through the user pointer, so it has to outlive the
    // archive. Its counters are read after qm_close.
    MemoryVolumes memory;
    memory.piece = 4093;
    const qm_volume_io io = MemoryIo();
    const qm_options options = Options(c.password, c.threads);
    qm_archive* archive = nullptr;
    if (c.fromMemory) {
        memory.volumes = Split(data, c.parts);
        ASSERT_EQ(qm_open_io(&archive, &io, &memory, &options), QM_OK);
    } else {
        ASSERT_EQ(qm_open(&archive, Write(data, c.parts).c_str(), &options), QM_OK);
    }
    qm_archive_info info{};
    ASSERT_EQ(qm_archive_status(archive, &info), QM_OK);
    EXPECT_EQ(info.volume_count, static_cast<unsigned>(c.parts));
    EXPECT_EQ(info.complete, 1);
    // The set ends where the next volume is looked for and not found.
    const std::string next = c.fromMemory ? "volume " + std::to_string(c.parts)
                                          : mkalz::VolumeName(folder_ + "/set.alz", c.parts);
    // Volumes are numbered from zero, so a complete set of three was searched up to "volume 3". A
    // name in missing_volume is therefore no sign of damage by itself; complete tells the two
    // apart.
    EXPECT_EQ(info.missing_volume, next);
    ASSERT_EQ(qm_entry_count(archive), 3u);

    qm_entry entry{};
    ASSERT_EQ(qm_entry_info(archive, 0, &entry), QM_OK);
    // The stored backslash comes out as a slash in name, while raw_name below keeps the stored
    // bytes.
    EXPECT_STREQ(entry.name, "dir/");
    EXPECT_EQ(entry.is_directory, 1);
    ASSERT_EQ(qm_entry_info(archive, 2, &entry), QM_OK);
    EXPECT_STREQ(entry.name, "dir/large.bin");
    EXPECT_STREQ(entry.raw_name, "dir\\large.bin");
    // The escaped backslash in the literal is a single byte: 3 for "dir", 1 for the separator and
    // 9 for "large.bin" make 13.
    EXPECT_EQ(entry.raw_name_length, 13u);
    EXPECT_EQ(entry.size, entries[2].content.size());
    EXPECT_EQ(entry.crc32, mkalz::Crc32(entries[2].content));
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.is_encrypted, c.password != nullptr ? 1 : 0);
    EXPECT_EQ(entry.dos_time, entries[2].dosDateTime);

    // The entries are extracted one after another from the same open archive, with a fresh buffer
    // each, and a success must leave the last error at QM_OK.
    for (size_t i = 0; i < 3; ++i) {
        Bytes got;
        ASSERT_EQ(qm_extract(archive, i, Collect, &got), QM_OK) << i << qm_last_error_text(archive);
        EXPECT_EQ(got, entries[i].content) << i;
        EXPECT_EQ(qm_last_error(archive), QM_OK);
    }
    // Random access runs on the archive that has just been extracted from, so both ways of reading
    // have to work on one handle.
    ExpectReadsMatch(archive, 2, entries[2].content);
    qm_close(archive);
    if (c.fromMemory) {
        // Each volume is opened once for the whole life of the archive, extraction and reader
        // included, and closed once. The lookup that finds no further volume is not counted as an
        // opening.
        EXPECT_EQ(memory.opened, c.parts);
        EXPECT_EQ(memory.closed, c.parts);
    }
}

// Not a full cross product. Methods 0, 1 and 2 each run plain from a single file, and each
// encrypted from three memory volumes with threads 0; the last four rows mix the remaining
// settings.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiMethods,
    ::testing::Values(Case{0, nullptr, 1, false, QM_THREADS_AUTO}, Case{1, nullptr, 1, false, 4},
                      Case{2, nullptr, 1, false, QM_THREADS_AUTO}, Case{0, "pw", 3, true, 0},
                      Case{1, "pw", 3, true, 0}, Case{2, "pw", 3, true, 0},
                      Case{1, nullptr, 2, false, 0}, Case{2, "pw", 2, false, 4},
                      Case{1, "pw", 1, false, QM_THREADS_AUTO}, Case{2, nullptr, 4, true, 2}));

// What a caller acts on, result and words: the reader's message where the reader found it.
TEST_F(Api, DamagedEntriesFailWithTheirReason) {
    std::vector<mkalz::Entry> entries;
    entries.push_back(mkalz::TextEntry("crc.txt", "checked bytes", 2));
    // The data itself decodes; only the recorded checksum is replaced, so the failure can show no
    // earlier than the end of the entry.
    entries.back().crc = 0x12345678u;
    // A sound CRC over fewer bytes than recorded.
    entries.push_back(mkalz::TextEntry("size.txt", "short", 0));
    // "short" has five bytes and the entry claims six. The checksum still matches the five, which
    // makes the size the one thing that differs.
    entries.back().uncompressedSize = 6;
    entries.push_back(mkalz::TextEntry("broken.txt", "never decodes", 2));
    // In a deflate stream the low three bits of 0xFF announce a final block of the reserved type
    // 3, so decoding fails at the very start.
    entries.back().rawData = Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    entries.push_back(mkalz::TextEntry("method.txt", "method nine", 9));
    const std::string path = Write(mkalz::MakeArchive(entries));
    qm_archive* archive = nullptr;
    // Opening succeeds although each of the four entries is bad: what is wrong with an entry comes
    // out when that entry is read.
    ASSERT_EQ(qm_open(&archive, path.c_str(), nullptr), QM_OK);

    // Row i belongs to entries[i], so a new entry above needs its row at the same place.
    const struct {
        int result;
        const char* text;
    } expected[] = {{QM_ERR_CRC, "invalid file CRC"},
                    {QM_ERR_SIZE, "size differs from recorded size"},
                    {QM_ERR_DATA, "inflate failed"},
                    {QM_ERR_METHOD, "unknown compression method"}};
    // All four failures happen on one handle. Each must replace the result and text of the one
    // before, and none may keep the next entry from being tried.
    for (size_t i = 0; i < 4; ++i) {
        Bytes got;
        EXPECT_EQ(qm_extract(archive, i, Collect, &got), expected[i].result) << i;
        EXPECT_EQ(qm_last_error(archive), expected[i].result) << i;
        EXPECT_STREQ(qm_last_error_text(archive), expected[i].text) << i;
    }
    // Random access says the same at the end of the entry, and from then on.
    for (size_t i = 0; i < 2; ++i) {
        qm_reader* reader = nullptr;
        ASSERT_EQ(qm_reader_open(&reader, archive, i), QM_OK);
        char buffer[64];
        // The 64-byte buffer is longer than either entry (13 and 5 bytes), so this one read
        // reaches the end, where checksum and size are compared. It returns the error instead of a
        // byte count.
        EXPECT_EQ(qm_reader_pread(reader, buffer, sizeof buffer, 0), expected[i].result) << i;
        EXPECT_STREQ(qm_reader_error_text(reader), expected[i].text) << i;
        // A single byte at offset 0 would not reach the end of the entry by itself, so this
        // failure shows that the reader remembers its error.
        EXPECT_EQ(qm_reader_pread(reader, buffer, 1, 0), expected[i].result) << i;
        qm_reader_close(reader);
    }
    qm_reader* reader = nullptr;
    // An unknown method is refused when the reader is opened, before any read, and the output
    // pointer stays null.
    EXPECT_EQ(qm_reader_open(&reader, archive, 3), QM_ERR_METHOD);
    EXPECT_EQ(reader, nullptr);
    // Valid indexes are 0 to 3; 4 is the first one past the end.
    EXPECT_EQ(qm_extract(archive, 4, Collect, nullptr), QM_ERR_ARGUMENT);
    qm_close(archive);
}

TEST_F(Api, AWriteCallbackThatStopsEndsTheExtraction) {
    for (const std::uint8_t method : {0, 1, 2}) {
        std::vector<mkalz::Entry> entries(1);
        entries[0].name = "a";
        entries[0].content = Sample(200000, 3);
        entries[0].method = method;
        qm_archive* archive = nullptr;
        const std::string path = Write(mkalz::MakeArchive(entries));
        ASSERT_EQ(qm_open(&archive, path.c_str(), nullptr), QM_OK);
        // The stop requested by the callback is reported as its own result, distinct from a read
        // or data error. The method is cast to int because a uint8_t would be printed as a
        // character.
        EXPECT_EQ(qm_extract(archive, 0, StopAtOnce, nullptr), QM_ERR_ABORTED) << int{method};
        // A null callback is allowed: the entry is processed without handing out its bytes. The
        // QM_OK also shows that the aborted run before it left the archive usable.
        EXPECT_EQ(qm_extract(archive, 0, nullptr, nullptr), QM_OK) << int{method};
        // Closed within the round because the next one writes its archive to the same path.
        qm_close(archive);
    }
}

// Both entries use the same password text in different encodings, and one UTF-8 password must open
// both. The names are plain ASCII, so the archive is taken as CP949: entry 0 needs the converted
// bytes, entry 1 the bytes as given.
TEST_F(Api, PasswordsAreTriedInTheArchiveCharsetThenAsGiven) {
    // "비밀번호" as CP949 bytes, which a Windows writer enciphers with.
    const std::string cp949 = "\xBA\xF1\xB9\xD0\xB9\xF8\xC8\xA3";
    const char* utf8 = "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8";
    std::vector<mkalz::Entry> entries;
    entries.push_back(mkalz::TextEntry("korean.txt", "secret one", 2));
    entries.back().password = cp949;
    entries.push_back(mkalz::TextEntry("utf8.txt", "secret two", 1));
    entries.back().password = utf8;
    const std::string path = Write(mkalz::MakeArchive(entries));

    qm_archive* archive = nullptr;
    ASSERT_EQ(qm_open(&archive, path.c_str(), nullptr), QM_OK);
    Bytes got;
    // The archive opens without a password and its entries can be listed; the lack of one is
    // reported when an entry is extracted or a reader is opened.
    EXPECT_EQ(qm_extract(archive, 0, Collect, &got), QM_ERR_NO_PASSWORD);
    EXPECT_STREQ(qm_last_error_text(archive), "password was not set");
    qm_reader* reader = nullptr;
    EXPECT_EQ(qm_reader_open(&reader, archive, 1), QM_ERR_NO_PASSWORD);
    // The password can be replaced on an open archive and applies to the calls that follow, so
    // there is no need to reopen it.
    ASSERT_EQ(qm_set_password(archive, "wrong"), QM_OK);
    EXPECT_EQ(qm_extract(archive, 0, Collect, &got), QM_ERR_WRONG_PASSWORD);
    EXPECT_STREQ(qm_last_error_text(archive), "invalid password");
    EXPECT_EQ(qm_reader_open(&reader, archive, 0), QM_ERR_WRONG_PASSWORD);
    // Two refused extractions have been handed this buffer. It must still be empty, since a
    // refused password may not deliver any bytes.
    EXPECT_TRUE(got.empty());

    ASSERT_EQ(qm_set_password(archive, utf8), QM_OK);
    for (size_t i = 0; i < 2; ++i) {
        // The buffer is shared by both rounds, so it is emptied to keep the first entry's bytes
        // out of the second comparison.
        got.clear();
        ASSERT_EQ(qm_extract(archive, i, Collect, &got), QM_OK) << i;
        EXPECT_EQ(got, entries[i].content);
        ExpectReadsMatch(archive, i, entries[i].content);
    }
    qm_close(archive);
}

// Extraction and random access refuse an entry for the same reason, whatever the password.
TEST_F(Api, AnEncryptedEntryOfAnUnknownMethodIsRefusedAlikeBothWays) {
    std::vector<mkalz::Entry> entries;
    entries.push_back(mkalz::TextEntry("method.txt", "method nine", 9));
    entries.back().password = "pw";
    const std::string path = Write(mkalz::MakeArchive(entries));
    // The cast gives the list one element type. A bare nullptr beside string literals would leave
    // the type of the list impossible to deduce.
    for (const char* password : {static_cast<const char*>(nullptr), "pw", "wrong"}) {
        qm_options options;
        qm_options_init(&options);
        options.password = password;
        qm_archive* archive = nullptr;
        ASSERT_EQ(qm_open(&archive, path.c_str(), &options), QM_OK);
        // This fixes the order of the checks: a missing password is reported first, then the
        // method, and only then would the password be tried. That is why "wrong" also ends in
        // QM_ERR_METHOD.
        const int expected = password == nullptr ? QM_ERR_NO_PASSWORD : QM_ERR_METHOD;
        // A std::string cannot be built from a null pointer, so the missing password gets a word
        // of its own for the failure message.
        const std::string given = password == nullptr ? "none" : password;
        EXPECT_EQ(qm_extract(archive, 0, nullptr, nullptr), expected) << given;
        qm_reader* reader = nullptr;
        EXPECT_EQ(qm_reader_open(&reader, archive, 0), expected) << given;
        EXPECT_EQ(reader, nullptr);
        qm_close(archive);
    }
}

TEST_F(Api, OpeningSaysWhyItFailed) {
    // Starts as a non-null value on purpose: the null seen after the call can then only have been
    // written by qm_open.
    qm_archive* archive = reinterpret_cast<qm_archive*>(&archive);
    EXPECT_EQ(qm_open(&archive, (folder_ + "/none.alz").c_str(), nullptr), QM_ERR_OPEN);
    EXPECT_EQ(archive, nullptr);
    EXPECT_STREQ(qm_open_error_text(), "No such file or directory");

    const Bytes data = mkalz::MakeArchive({mkalz::TextEntry("a.txt", std::string(5000, 'a'))});
    const std::string first = Write(data, 2);
    const std::string later = mkalz::VolumeName(first, 1);
    // A later volume is recognised as such, and the message names the first volume, which is the
    // path the caller should open.
    EXPECT_EQ(qm_open(&archive, later.c_str(), nullptr), QM_ERR_NOT_ALZ);
    EXPECT_EQ("it is a later volume of a set: open " + first, qm_open_error_text());

    // The second volume gone: the entry's header is there, its data is not.
    mkalz::WriteVolumes(first, mkalz::SplitVolumes(data, {40}));
    // Asserted because the removal proves that the split really produced a second volume;
    // otherwise the next open would test a complete archive.
    ASSERT_EQ(std::remove(later.c_str()), 0);
    // QM_WARN_PARTIAL is not QM_OK, yet it comes with a usable archive that the caller has to
    // close.
    ASSERT_EQ(qm_open(&archive, first.c_str(), nullptr), QM_WARN_PARTIAL);
    EXPECT_EQ(
        "damaged archive (corrupted file): the data ends early; the file is cut short, or "
        "its next volume '" +
            later + "' is missing",
        qm_open_error_text());
    qm_close(archive);

    // Damage before any entry, not at the end of the data: nothing to work on.
    const std::string damaged =
        Write(mkalz::Writer().ArchiveHeader().Raw(Bytes(32, 'X')).Data(), 1, "bad.alz");
    // Here the bytes are wrong, not missing. Without a single entry found there is no archive to
    // return, so the result is an error and not the partial warning.
    EXPECT_EQ(qm_open(&archive, damaged.c_str(), nullptr), QM_ERR_DAMAGED);
    EXPECT_EQ(archive, nullptr);
    EXPECT_STREQ(qm_open_error_text(), "damaged archive (corrupted file)");
    qm_archive_info found{};
    const char* reason = nullptr;
    // With no handle to ask, this call gives what the failed open had found out. The reason is the
    // bare phrase that the full error text carries in brackets.
    ASSERT_EQ(qm_open_error_status(&found, &reason), QM_OK);
    EXPECT_EQ(found.volume_count, 1u);
    EXPECT_EQ(found.complete, 0);
    // Zero separates damaged bytes from a set that stops too soon, even though the next volume was
    // not found in either case.
    EXPECT_EQ(found.data_ended_early, 0);
    EXPECT_EQ(std::string(found.missing_volume), mkalz::VolumeName(damaged, 1));
    EXPECT_STREQ(reason, "corrupted file");

    // A set cut inside its first entry's header: the volume that was looked for is named.
    const Bytes cut = mkalz::MakeArchive({mkalz::TextEntry("b.txt", "b")});
    const std::string cutFirst = Write(cut, 1, "cut.alz");
    // Writes over the complete archive with a first volume of 12 bytes; the rest goes to a second
    // volume, which the next line deletes.
    mkalz::WriteVolumes(cutFirst, mkalz::SplitVolumes(cut, {12}));
    std::remove(mkalz::VolumeName(cutFirst, 1).c_str());
    ASSERT_EQ(qm_open(&archive, cutFirst.c_str(), nullptr), QM_ERR_DAMAGED);
    // The reason is optional: a caller interested only in the status passes null.
    ASSERT_EQ(qm_open_error_status(&found, nullptr), QM_OK);
    EXPECT_EQ(found.volume_count, 1u);
    EXPECT_EQ(std::string(found.missing_volume), mkalz::VolumeName(cutFirst, 1));
    // Only a damaged open leaves it: an open that worked, or failed otherwise, clears it.
    EXPECT_EQ(qm_open(&archive, (folder_ + "/none.alz").c_str(), nullptr), QM_ERR_OPEN);
    EXPECT_EQ(qm_open_error_status(&found, nullptr), QM_ERR_ARGUMENT);

    qm_options options;
    qm_options_init(&options);
    options.charset = "NO-SUCH-CHARSET";
    // The set at this path still lacks its second volume, so this also shows that a bad charset
    // wins over the partial warning.
    EXPECT_EQ(qm_open(&archive, first.c_str(), &options), QM_ERR_CHARSET);
    EXPECT_EQ(qm_check_charset(options.charset), QM_ERR_CHARSET);
    // "raw" and null are both accepted as charset values, null leaving the choice to the library.
    EXPECT_EQ(qm_check_charset("raw"), QM_OK);
    EXPECT_EQ(qm_check_charset(nullptr), QM_OK);
    // The charset is still the unknown one, so the different result shows that the size of the
    // structure is checked before its fields are used.
    options.struct_size = 1;
    EXPECT_EQ(qm_open(&archive, first.c_str(), &options), QM_ERR_ARGUMENT);
    EXPECT_EQ(qm_open(&archive, nullptr, nullptr), QM_ERR_ARGUMENT);
    // Even a null output pointer is answered with a result code, so callers can rely on an
    // argument error there.
    EXPECT_EQ(qm_open(nullptr, first.c_str(), nullptr), QM_ERR_ARGUMENT);
}

TEST_F(Api, TheDefaultCharsetIsChosenByTheNames) {
    const std::string hangulUtf8 = "\xED\x95\x9C\xEA\xB8\x80";  // 한글
    const std::string hangulCp949 = "\xC7\xD1\xB1\xDB";
    // One archive of single-character files with the given names, opened with the given charset,
    // and the charset that info must then report.
    struct NamesCase {
        std::vector<std::string> names;
        const char* charset;  // given; null: chosen
        const char* chosen;
    };
    // The byte cases, worked out: C0 AF spells U+002F in two bytes, ED A0 80 is U+D800, E4 B8
    // lacks its third byte and F4 90 80 80 is U+110000, so none is valid UTF-8. F0 9F 98 80 is
    // U+1F600, a valid four-byte sequence. Names of pure ASCII fit both charsets and count as
    // CP949.
    const NamesCase cases[] = {
        {{"a.txt", "docs/b.txt"}, nullptr, "CP949"},
        {{"a.txt", hangulUtf8 + ".txt"}, nullptr, "UTF-8"},
        {{hangulCp949 + ".txt"}, nullptr, "CP949"},
        // One name that is not UTF-8 makes the set CP949, wherever it stands.
        {{hangulUtf8 + ".txt", hangulCp949 + ".txt"}, nullptr, "CP949"},
        {{hangulCp949 + ".txt", hangulUtf8 + ".txt"}, nullptr, "CP949"},
        // Bytes that only look like UTF-8: an overlong '/', a surrogate, a sequence cut short,
        // a code point beyond U+10FFFF.
        {{"\xC0\xAF.txt"}, nullptr, "CP949"},
        {{"\xED\xA0\x80.txt"}, nullptr, "CP949"},
        {{"x\xE4\xB8"}, nullptr, "CP949"},
        {{"\xF4\x90\x80\x80"}, nullptr, "CP949"},
        {{"\xF0\x9F\x98\x80.txt"}, nullptr, "UTF-8"},
        // A charset given by name always wins.
        {{hangulUtf8 + ".txt"}, "CP949", "CP949"},
        {{hangulCp949 + ".txt"}, "UTF-8", "UTF-8"},
    };
    // Each name as the library gives it under `charset`.
    const auto namesIn = [](const std::string& path, const char* charset, std::string* chosen) {
        qm_options options;
        qm_options_init(&options);
        options.charset = charset;
        qm_archive* archive = nullptr;
        std::vector<std::string> names;
        // A lambda that returns a value cannot use ASSERT_ macros, so a failed open returns an
        // empty list. The size check in the loop below catches that, since each case has at least
        // one name.
        if (qm_open(&archive, path.c_str(), &options) != QM_OK) return names;
        qm_archive_info info{};
        qm_archive_status(archive, &info);
        *chosen = info.charset;
        for (size_t i = 0; i < qm_entry_count(archive); ++i) {
            qm_entry entry{};
            qm_entry_info(archive, i, &entry);
            // Copied into a std::string, so the list stays valid after the archive is closed.
            names.push_back(entry.name);
        }
        qm_close(archive);
        return names;
    };
    for (const NamesCase& c : cases) {
        std::vector<mkalz::Entry> entries;
        for (const std::string& name : c.names)
            entries.push_back(mkalz::TextEntry(name, "x", 0));
        const std::string path = Write(mkalz::MakeArchive(entries));
        std::string chosen;
        const std::vector<std::string> names = namesIn(path, c.charset, &chosen);
        ASSERT_EQ(names.size(), c.names.size()) << c.names[0];
        EXPECT_EQ(chosen, c.chosen) << c.names[0];
        // The names read as the chosen charset, given by name, reads them.
        std::string again;
        // Opens the same file a second time with the charset named outright, which must give the
        // same names as the automatic choice or the one first given.
        EXPECT_EQ(names, namesIn(path, c.chosen, &again)) << c.names[0];
    }
    // Either way, Korean names come out as Korean.
    std::string chosen;
    // The same two syllables are stored once in each encoding, and both archives must list them as
    // the same UTF-8 text.
    for (const std::string& stored : {hangulUtf8, hangulCp949}) {
        const std::string path = Write(mkalz::MakeArchive({mkalz::TextEntry(stored, "x", 0)}));
        EXPECT_EQ(namesIn(path, nullptr, &chosen), std::vector<std::string>{hangulUtf8});
    }
}

TEST_F(Api, AnArchiveCutShortOpensInPart) {
    std::vector<mkalz::Entry> entries;
    for (int i = 0; i < 4; ++i)
        entries.push_back(mkalz::TextEntry("e" + std::to_string(i), std::string(3000, 'x'), 0));
    const Bytes data = mkalz::MakeArchive(entries);
    MemoryVolumes memory;
    memory.volumes = Split(data, 3);
    // Removes the third volume before opening, so the archive has to stop in the middle of its
    // data.
    memory.volumes.pop_back();
    const qm_volume_io io = MemoryIo();
    qm_archive* archive = nullptr;
    ASSERT_EQ(qm_open_io(&archive, &io, &memory, nullptr), QM_WARN_PARTIAL);
    ASSERT_NE(archive, nullptr);
    // Bounds and not an exact count: something must have survived the cut and something must be
    // lost, wherever the volume borders fall.
    EXPECT_GT(qm_entry_count(archive), 0u);
    EXPECT_LT(qm_entry_count(archive), 4u);
    qm_archive_info info{};
    ASSERT_EQ(qm_archive_status(archive, &info), QM_OK);
    EXPECT_EQ(info.volume_count, 2u);
    EXPECT_EQ(info.complete, 0);
    EXPECT_EQ(info.data_ended_early, 1);
    // Counted from zero, this is the third volume, the one that was dropped.
    EXPECT_STREQ(info.missing_volume, "volume 2");
    EXPECT_STREQ(info.charset, "CP949");
    // The warning from opening stays on the archive as its last error until another call replaces
    // it.
    EXPECT_EQ(qm_last_error(archive), QM_WARN_PARTIAL);
    // The archive keeps the bare reason; the sentence that also names the missing volume comes
    // from qm_open_error_text. With callbacks there is no path to show, so that sentence uses the
    // volume's label.
    EXPECT_STREQ(qm_last_error_text(archive), "corrupted file");
    EXPECT_STREQ(qm_open_error_text(),
                 "damaged archive (corrupted file): the data ends early; volume 'volume 2' is "
                 "missing");
    Bytes got;
    EXPECT_EQ(qm_extract(archive, 0, Collect, &got), QM_OK);
    EXPECT_EQ(got, entries[0].content);
    qm_close(archive);
}

TEST_F(Api, AFailingVolumeCallbackFailsTheRead) {
    const Bytes data = mkalz::MakeArchive({mkalz::TextEntry("a.txt", "text", 2)});
    MemoryVolumes memory;
    memory.volumes = {data};
    const qm_volume_io io = MemoryIo();
    qm_archive* archive = nullptr;
    ASSERT_EQ(qm_open_io(&archive, &io, &memory, nullptr), QM_OK);
    // The archive already holds a pointer to this object, so the flag takes effect on the next
    // read without reopening anything.
    memory.failReads = true;
    EXPECT_EQ(qm_extract(archive, 0, Collect, nullptr), QM_ERR_READ);
    qm_reader* reader = nullptr;
    // Opening a reader on this plain entry still succeeds; the failing callback shows at the first
    // pread.
    ASSERT_EQ(qm_reader_open(&reader, archive, 0), QM_OK);
    char buffer[8];
    EXPECT_EQ(qm_reader_pread(reader, buffer, sizeof buffer, 0), QM_ERR_READ);
    qm_reader_close(reader);
    qm_close(archive);

    // Done only after qm_close, since the open archive reads from these buffers. With no volume
    // left, not even the first can be opened.
    memory.volumes.clear();
    EXPECT_EQ(qm_open_io(&archive, &io, &memory, nullptr), QM_ERR_OPEN);
    qm_volume_io incomplete = io;
    incomplete.read_at = nullptr;
    // There are still no volumes, which alone would give QM_ERR_OPEN, so the callbacks must be
    // checked before the first volume is looked for.
    EXPECT_EQ(qm_open_io(&archive, &incomplete, &memory, nullptr), QM_ERR_ARGUMENT);
}

TEST_F(Api, ClonesShareTheArchiveAndCloseInAnyOrder) {
    const Bytes content = Sample(500000, 9);
    std::vector<mkalz::Entry> entries(1);
    entries[0].name = "a";
    entries[0].content = content;
    entries[0].method = 1;
    entries[0].password = "pw";
    MemoryVolumes memory;
    memory.volumes = Split(mkalz::MakeArchive(entries), 2);
    const qm_volume_io io = MemoryIo();
    const qm_options options = Options("pw", 0);
    qm_archive* archive = nullptr;
    ASSERT_EQ(qm_open_io(&archive, &io, &memory, &options), QM_OK);
    qm_archive* clone = nullptr;
    ASSERT_EQ(qm_clone(&clone, archive), QM_OK);
    qm_reader* reader = nullptr;
    ASSERT_EQ(qm_reader_open(&reader, archive, 0), QM_OK);
    // The handle the clone and reader were made from goes first. Both must go on working, and no
    // volume may be closed while either of them is left.
    qm_close(archive);
    EXPECT_EQ(memory.closed, 0);
    Bytes got;
    ASSERT_EQ(qm_extract(clone, 0, Collect, &got), QM_OK);  // the password came along
    EXPECT_EQ(got, content);
    Bytes piece(1000);
    // The reader was opened from the handle that is now closed, and the offset is far enough in
    // that it has to fetch and decrypt data after that.
    EXPECT_EQ(qm_reader_pread(reader, piece.data(), piece.size(), 400000), 1000);
    EXPECT_EQ(0, std::memcmp(piece.data(), content.data() + 400000, 1000));
    qm_close(clone);
    EXPECT_EQ(memory.closed, 0);  // the reader still holds the volumes
    qm_reader_close(reader);
    // The last holder closes both volumes, each once.
    EXPECT_EQ(memory.closed, 2);
}

// Runs are stored in a fifth of their length or less, so these blocks decode to several pieces
// each: the first pass keeps what its tasks decoded of a block up to a bound and decodes the
// rest again at the frontier. A whole read must come back right (CRC and all), and each piece
// again from its block's record once the cache has let it go.
TEST_F(Api, BlocksOfManyPiecesReadBackInPlace) {
    // The seed is fixed and the standard defines the output of mt19937, so each run builds the
    // same content.
    std::mt19937 random(5);
    Bytes content;
    while (content.size() < (24u << 20)) {
        // Adds 1 to 255 to the previous byte, modulo 256, so two neighbouring runs cannot have the
        // same value and merge. After 250, a remainder of 10 gives 261, stored as 5.
        const auto byte =
            static_cast<std::uint8_t>(content.empty() ? 1 : content.back() + 1 + random() % 255);
        // Runs are 20 to 60 bytes long, so the content may end up to 59 bytes beyond 24 MiB; the
        // code below uses content.size() and not the round figure.
        content.insert(content.end(), 20 + random() % 41, byte);
    }
    std::vector<mkalz::Entry> entries(1);
    entries[0].name = "runs.bin";
    entries[0].content = content;
    entries[0].method = 1;
    const std::string path = Write(mkalz::MakeArchive(entries));
    for (const unsigned threads : {0u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const qm_options options = Options(nullptr, threads);
        qm_archive* archive = nullptr;
        ASSERT_EQ(qm_open(&archive, path.c_str(), &options), QM_OK);
        qm_reader* reader = nullptr;
        ASSERT_EQ(qm_reader_open(&reader, archive, 0), QM_OK);
        Bytes whole(content.size());
        // One call must fill the whole buffer: a read that fits inside the entry is not cut short
        // at block borders.
        ASSERT_EQ(qm_reader_pread(reader, whole.data(), whole.size(), 0),
                  static_cast<int64_t>(content.size()))
            << qm_reader_error_text(reader);
        EXPECT_TRUE(whole == content);
        Bytes piece(5000);
        // 21 reads spread over the entry, starting again near its beginning after the whole read
        // has passed over everything.
        for (std::uint64_t at = 12345; at + piece.size() < content.size(); at += 1234567) {
            ASSERT_EQ(qm_reader_pread(reader, piece.data(), piece.size(), at), 5000) << at;
            EXPECT_EQ(0, std::memcmp(piece.data(), content.data() + at, piece.size())) << at;
        }
        qm_reader_close(reader);
        qm_close(archive);
    }
}

// threads = 0: no thread, ever, on any path that would otherwise start one (the parallel
// decoder of a large block-sorting entry, the first pass of random access). The same calls
// with threads allowed do start them, which shows the count can see them.
TEST_F(Api, NoThreadIsStartedWithThreadsZero) {
    std::vector<mkalz::Entry> entries(1);
    entries[0].name = "large.bin";
    entries[0].content = Sample(6u << 20, 11);
    entries[0].method = 1;
    const std::string path = Write(mkalz::MakeArchive(entries));
    for (const unsigned threads : {0u, 4u}) {
        // Taken anew in each round, so the comparison covers just the threads that exist because
        // of this archive.
        const int before = ThreadCount();
        const qm_options options = Options(nullptr, threads);
        qm_archive* archive = nullptr;
        ASSERT_EQ(qm_open(&archive, path.c_str(), &options), QM_OK);
        struct Seen {
            int most = 0;
        } seen;
        // A lambda without captures converts to the plain function pointer the library takes, so
        // the highest count travels through the user pointer. Returning 0 lets the extraction
        // continue.
        const qm_write_fn count = [](void* user, const void*, size_t) {
            auto* s = static_cast<Seen*>(user);
            s->most = std::max(s->most, ThreadCount());
            return 0;
        };
        ASSERT_EQ(qm_extract(archive, 0, count, &seen), QM_OK);
        qm_reader* reader = nullptr;
        ASSERT_EQ(qm_reader_open(&reader, archive, 0), QM_OK);
        Bytes buffer(4096);
        ASSERT_EQ(qm_reader_pread(reader, buffer.data(), buffer.size(), 3u << 20), 4096);
        // Sampled while the reader is still open, because threads belonging to its first pass may
        // be gone once it is closed.
        seen.most = std::max(seen.most, ThreadCount());
        if (threads == 0) {
            EXPECT_EQ(seen.most, before);
        } else {
            EXPECT_GT(seen.most, before);
        }
        qm_reader_close(reader);
        qm_close(archive);
    }
}

// Works on strings alone, so it needs no folder. The rows show that a ".." is dropped and not
// resolved: "a/../../x" becomes "a/x". They also show that leaving out folders is not reported as
// a change.
TEST(ApiPaths, CleanPathKeepsNamesInsideTheFolder) {
    const struct {
        const char* name;
        // Flags that can be combined. QM_PATH_WINDOWS is tested as a bit below, and a row without
        // it is labelled posix in failure messages.
        unsigned rules;
        const char* path;
        // The exact set of changes to be reported, so an extra flag fails the row just as a
        // missing one does. In "../x/CON" without folders, the dropped parent is still reported
        // although only "_CON" is left.
        unsigned changes;
    } cases[] = {
        {"a/b.txt", QM_PATH_POSIX, "a/b.txt", 0},
        {"/etc/passwd", QM_PATH_POSIX, "etc/passwd", QM_PATH_STRIPPED_ROOT},
        {"a/../../x", QM_PATH_POSIX, "a/x", QM_PATH_STRIPPED_PARENT},
        {"C:/Windows/x", QM_PATH_WINDOWS, "Windows/x",
         QM_PATH_STRIPPED_DRIVE | QM_PATH_STRIPPED_ROOT},
        {"dir/CON", QM_PATH_WINDOWS, "dir/_CON", QM_PATH_RENAMED_DEVICE},
        {"folder/", QM_PATH_POSIX, "folder", QM_PATH_DIRECTORY},
        {"a/b/c.txt", QM_PATH_JUNK_FOLDERS, "c.txt", 0},
        {"../..", QM_PATH_POSIX, "", QM_PATH_STRIPPED_PARENT},
        // Hostile names under each rule set; POSIX rules leave what only Windows reads
        // specially.
        {"../../etc/passwd", QM_PATH_POSIX, "etc/passwd", QM_PATH_STRIPPED_PARENT},
        {"../../etc/passwd", QM_PATH_WINDOWS, "etc/passwd", QM_PATH_STRIPPED_PARENT},
        {"a/b/../../../c", QM_PATH_POSIX, "a/b/c", QM_PATH_STRIPPED_PARENT},
        {"..", QM_PATH_WINDOWS, "", QM_PATH_STRIPPED_PARENT},
        {"/", QM_PATH_POSIX, "", QM_PATH_STRIPPED_ROOT | QM_PATH_DIRECTORY},
        {"///x//y", QM_PATH_POSIX, "x/y", QM_PATH_STRIPPED_ROOT},
        {"/etc/shadow", QM_PATH_WINDOWS, "etc/shadow", QM_PATH_STRIPPED_ROOT},
        // qm_entry.name has '/' for a stored '\'; one given anyway is only a character.
        {"..\\..\\x", QM_PATH_WINDOWS, ".._.._x", QM_PATH_RENAMED_CHARACTER},
        // A stored NUL reaches qm_entry.name as the text \x00: what follows it is cleaned too.
        {"a\\x00/../../x", QM_PATH_POSIX, "a\\x00/x", QM_PATH_STRIPPED_PARENT},
        {"nul\\x00.txt", QM_PATH_WINDOWS, "nul_x00.txt", QM_PATH_RENAMED_CHARACTER},
        {"C:/Windows/win.ini", QM_PATH_WINDOWS, "Windows/win.ini",
         QM_PATH_STRIPPED_DRIVE | QM_PATH_STRIPPED_ROOT},
        {"c:relative.txt", QM_PATH_WINDOWS, "relative.txt", QM_PATH_STRIPPED_DRIVE},
        // Archives come from Windows: a drive is no folder name on any system.
        {"C:/x", QM_PATH_POSIX, "x", QM_PATH_STRIPPED_DRIVE | QM_PATH_STRIPPED_ROOT},
        {"NUL", QM_PATH_WINDOWS, "_NUL", QM_PATH_RENAMED_DEVICE},
        {"dir/aux.txt", QM_PATH_WINDOWS, "dir/_aux.txt", QM_PATH_RENAMED_DEVICE},
        {"COM1.log", QM_PATH_WINDOWS, "_COM1.log", QM_PATH_RENAMED_DEVICE},
        {"lpt9", QM_PATH_WINDOWS, "_lpt9", QM_PATH_RENAMED_DEVICE},
        {"prn/inside", QM_PATH_WINDOWS, "_prn/inside", QM_PATH_RENAMED_DEVICE},
        {"NUL", QM_PATH_POSIX, "NUL", 0},
        {"console.txt", QM_PATH_WINDOWS, "console.txt", 0},
        {"file.txt:hidden", QM_PATH_WINDOWS, "file.txt_hidden", QM_PATH_RENAMED_CHARACTER},
        {"file.txt::$DATA", QM_PATH_WINDOWS, "file.txt__$DATA", QM_PATH_RENAMED_CHARACTER},
        {"file.txt:hidden", QM_PATH_POSIX, "file.txt:hidden", 0},
        {"a<b>c|d?e*f\"g", QM_PATH_WINDOWS, "a_b_c_d_e_f_g", QM_PATH_RENAMED_CHARACTER},
        {"trailing.", QM_PATH_WINDOWS, "trailing_", QM_PATH_RENAMED_TRAILING},
        {"space /x", QM_PATH_WINDOWS, "space_/x", QM_PATH_RENAMED_TRAILING},
        {"trailing.", QM_PATH_POSIX, "trailing.", 0},
        {"a/b/c.txt", QM_PATH_WINDOWS | QM_PATH_JUNK_FOLDERS, "c.txt", 0},
        {"../x/CON", QM_PATH_WINDOWS | QM_PATH_JUNK_FOLDERS, "_CON",
         QM_PATH_STRIPPED_PARENT | QM_PATH_RENAMED_DEVICE},
        {"dir/", QM_PATH_WINDOWS, "dir", QM_PATH_DIRECTORY},
        {"", QM_PATH_POSIX, "", 0},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.name) + ((c.rules & QM_PATH_WINDOWS) != 0 ? " (windows)" : " (posix)");
        char out[64];
        // No row expects 99, so a call that left the value untouched would fail, including in the
        // rows that expect 0.
        unsigned changes = 99;
        const int64_t length = qm_clean_path(c.name, c.rules, out, sizeof out, &changes);
        EXPECT_EQ(length, static_cast<int64_t>(std::strlen(c.path))) << what;
        EXPECT_STREQ(out, c.path) << what;
        EXPECT_EQ(changes, c.changes) << what;
        // Whatever the rules, no part of what is left climbs out or starts at a root.
        const std::string left = out;
        // Searching backwards from position 0 can only match there, so the result is 0 exactly
        // when the path starts with a slash.
        EXPECT_NE(left.rfind('/', 0), 0u) << what;
        std::size_t from = 0;
        for (;;) {
            const std::size_t slash = left.find('/', from);
            // For "etc/passwd" this compares "etc", then "passwd". In the last part slash is npos,
            // and substr cuts the oversized length down to the end of the string.
            EXPECT_NE(left.substr(from, slash - from), "..") << what;
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
    }
    // Truncated as snprintf does, with the whole length returned.
    char small[4];
    // Four bytes hold three characters and the terminating zero, while the return value 6 tells
    // the caller how much room the full path needs.
    EXPECT_EQ(qm_clean_path("abcdef", QM_PATH_POSIX, small, sizeof small, nullptr), 6);
    EXPECT_STREQ(small, "abc");
    // With a null buffer of size 0 the call just measures, so a caller can allocate length + 1
    // bytes and call again.
    EXPECT_EQ(qm_clean_path("abcdef", QM_PATH_POSIX, nullptr, 0, nullptr), 6);
    EXPECT_EQ(qm_clean_path(nullptr, QM_PATH_POSIX, nullptr, 0, nullptr), QM_ERR_ARGUMENT);
}

TEST(ApiResults, EveryValueHasItsText) {
    EXPECT_STREQ(qm_version(), QM_VERSION_STRING);
    // Walks the numeric range, which relies on the result codes having no gaps and on these two
    // being its ends. A code added outside them would not be visited here.
    for (int result = QM_ERR_INTERNAL; result <= QM_WARN_PARTIAL; ++result)
        EXPECT_STRNE(qm_error_text(result), "unknown result") << result;
    EXPECT_STREQ(qm_error_text(-1000), "unknown result");
    qm_options options;
    qm_options_init(&options);
    EXPECT_EQ(options.struct_size, sizeof options);
    EXPECT_EQ(options.threads, QM_THREADS_AUTO);
    // Null handles are accepted: the count is 0 and both close functions return without doing
    // anything, so cleanup code needs no null checks.
    EXPECT_EQ(qm_entry_count(nullptr), 0u);
    qm_close(nullptr);
    qm_reader_close(nullptr);
}

}  // namespace

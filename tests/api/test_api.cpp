// The public API end to end on archives made by mkalz: every method, plain and encrypted,
// in one file and split, opened from files and from memory through qm_open_io, read whole
// and at offsets; the errors callers act on; and threads = 0 starting no thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mkalz.h"
#include "quillmark.h"

namespace {

using mkalz::Bytes;

Bytes Sample(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of letters between noise: every method packs it, none to nothing.
        out[i] = (i / 97) % 3 ? static_cast<std::uint8_t>('a' + (x >> 16) % 7)
                              : static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

int Collect(void* user, const void* data, size_t length) {
    auto* bytes = static_cast<Bytes*>(user);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + length);
    return 0;
}

int StopAtOnce(void*, const void*, size_t) {
    return 1;
}

// Threads of this process, from the kernel's count.
int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

// Volumes from memory, read in pieces of at most `piece` bytes, so the library must ask again.
struct MemoryVolumes {
    std::vector<Bytes> volumes;
    std::size_t piece = SIZE_MAX;
    int opened = 0;
    int closed = 0;
    bool failReads = false;
};

int MemoryOpen(void* user, unsigned index, void** volume) {
    auto* memory = static_cast<MemoryVolumes*>(user);
    if (index >= memory->volumes.size()) return QM_IO_NO_VOLUME;
    *volume = &memory->volumes[index];
    ++memory->opened;
    return 0;
}

int64_t MemorySize(void*, void* volume) {
    return static_cast<int64_t>(static_cast<Bytes*>(volume)->size());
}

int64_t MemoryRead(void* user, void* volume, void* buffer, size_t length, uint64_t offset) {
    const auto* memory = static_cast<MemoryVolumes*>(user);
    if (memory->failReads) return -1;
    const Bytes& bytes = *static_cast<Bytes*>(volume);
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>({length, memory->piece, bytes.size() - offset});
    std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<int64_t>(n);
}

void MemoryClose(void* user, void*) {
    ++static_cast<MemoryVolumes*>(user)->closed;
}

qm_volume_io MemoryIo() {
    qm_volume_io io{};
    io.struct_size = sizeof io;
    io.open = MemoryOpen;
    io.size = MemorySize;
    io.read_at = MemoryRead;
    io.close = MemoryClose;
    return io;
}

class Api : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillmark-api-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + folder_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The archive in `parts` volumes; returns the first volume's path.
    std::string Write(const Bytes& data, int parts = 1, const std::string& name = "set.alz") {
        std::vector<std::size_t> counts;
        for (int i = 1; i < parts; ++i)
            counts.push_back(data.size() / static_cast<std::size_t>(parts));
        const std::string path = folder_ + "/" + name;
        mkalz::WriteVolumes(path, mkalz::SplitVolumes(data, counts));
        return path;
    }

    static std::vector<Bytes> Split(const Bytes& data, int parts) {
        std::vector<std::size_t> counts;
        for (int i = 1; i < parts; ++i)
            counts.push_back(data.size() / static_cast<std::size_t>(parts));
        return mkalz::SplitVolumes(data, counts);
    }

    std::string folder_;
};

qm_options Options(const char* password, unsigned threads) {
    qm_options options;
    qm_options_init(&options);
    options.password = password;
    options.threads = threads;
    options.cache_bytes = 8u << 20;
    return options;
}

// Every byte of the entry through qm_reader_pread: in steps that do not divide the block
// sizes, backwards, and across the end.
void ExpectReadsMatch(qm_archive* archive, size_t index, const Bytes& content) {
    qm_reader* reader = nullptr;
    ASSERT_EQ(qm_reader_open(&reader, archive, index), QM_OK) << qm_last_error_text(archive);
    const std::size_t step = 65521;
    Bytes buffer(step);
    for (std::size_t back = (content.size() / step) * step + step; back >= step; back -= step) {
        const std::size_t at = back - step;
        const int64_t got = qm_reader_pread(reader, buffer.data(), step, at);
        const std::size_t want = at >= content.size() ? 0 : std::min(step, content.size() - at);
        ASSERT_EQ(got, static_cast<int64_t>(want)) << at << ": " << qm_reader_error_text(reader);
        ASSERT_EQ(0, std::memcmp(buffer.data(), content.data() + at, want)) << at;
    }
    EXPECT_EQ(qm_reader_pread(reader, buffer.data(), 10, content.size() + 5), 0);
    qm_reader_close(reader);
}

struct Case {
    std::uint8_t method;
    const char* password;  // null: plain
    int parts;
    bool fromMemory;
    unsigned threads;
};

class ApiMethods : public Api, public ::testing::WithParamInterface<Case> {};

TEST_P(ApiMethods, ListExtractAndReadAtOffsets) {
    const Case c = GetParam();
    std::vector<mkalz::Entry> entries(3);
    entries[0].name = "dir\\";
    entries[0].sizeWidth = 0;
    entries[0].attributes = 0x10;
    entries[1] = mkalz::TextEntry("dir\\small.txt", "a small entry\n", c.method);
    entries[2].name = "dir\\large.bin";
    entries[2].content = Sample(3 * 1000 * 1000 + 17, c.method + 1u);
    entries[2].method = c.method;
    for (mkalz::Entry& entry : entries) {
        if (c.password != nullptr && entry.attributes != 0x10) entry.password = c.password;
    }
    const Bytes data = mkalz::MakeArchive(entries);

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
    EXPECT_EQ(info.missing_volume, next);
    ASSERT_EQ(qm_entry_count(archive), 3u);

    qm_entry entry{};
    ASSERT_EQ(qm_entry_info(archive, 0, &entry), QM_OK);
    EXPECT_STREQ(entry.name, "dir/");
    EXPECT_EQ(entry.is_directory, 1);
    ASSERT_EQ(qm_entry_info(archive, 2, &entry), QM_OK);
    EXPECT_STREQ(entry.name, "dir/large.bin");
    EXPECT_STREQ(entry.raw_name, "dir\\large.bin");
    EXPECT_EQ(entry.raw_name_length, 13u);
    EXPECT_EQ(entry.size, entries[2].content.size());
    EXPECT_EQ(entry.crc32, mkalz::Crc32(entries[2].content));
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.is_encrypted, c.password != nullptr ? 1 : 0);
    EXPECT_EQ(entry.dos_time, entries[2].dosDateTime);

    for (size_t i = 0; i < 3; ++i) {
        Bytes got;
        ASSERT_EQ(qm_extract(archive, i, Collect, &got), QM_OK) << i << qm_last_error_text(archive);
        EXPECT_EQ(got, entries[i].content) << i;
        EXPECT_EQ(qm_last_error(archive), QM_OK);
    }
    ExpectReadsMatch(archive, 2, entries[2].content);
    qm_close(archive);
    if (c.fromMemory) {
        EXPECT_EQ(memory.opened, c.parts);
        EXPECT_EQ(memory.closed, c.parts);
    }
}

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
    entries.back().crc = 0x12345678u;
    // A sound CRC over fewer bytes than recorded.
    entries.push_back(mkalz::TextEntry("size.txt", "short", 0));
    entries.back().uncompressedSize = 6;
    entries.push_back(mkalz::TextEntry("broken.txt", "never decodes", 2));
    entries.back().rawData = Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    entries.push_back(mkalz::TextEntry("method.txt", "method nine", 9));
    const std::string path = Write(mkalz::MakeArchive(entries));
    qm_archive* archive = nullptr;
    ASSERT_EQ(qm_open(&archive, path.c_str(), nullptr), QM_OK);

    const struct {
        int result;
        const char* text;
    } expected[] = {{QM_ERR_CRC, "invalid file CRC"},
                    {QM_ERR_SIZE, "size differs from recorded size"},
                    {QM_ERR_DATA, "inflate failed"},
                    {QM_ERR_METHOD, "unknown compression method"}};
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
        EXPECT_EQ(qm_reader_pread(reader, buffer, sizeof buffer, 0), expected[i].result) << i;
        EXPECT_STREQ(qm_reader_error_text(reader), expected[i].text) << i;
        EXPECT_EQ(qm_reader_pread(reader, buffer, 1, 0), expected[i].result) << i;
        qm_reader_close(reader);
    }
    qm_reader* reader = nullptr;
    EXPECT_EQ(qm_reader_open(&reader, archive, 3), QM_ERR_METHOD);
    EXPECT_EQ(reader, nullptr);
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
        EXPECT_EQ(qm_extract(archive, 0, StopAtOnce, nullptr), QM_ERR_ABORTED) << int{method};
        EXPECT_EQ(qm_extract(archive, 0, nullptr, nullptr), QM_OK) << int{method};
        qm_close(archive);
    }
}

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
    EXPECT_EQ(qm_extract(archive, 0, Collect, &got), QM_ERR_NO_PASSWORD);
    EXPECT_STREQ(qm_last_error_text(archive), "password was not set");
    qm_reader* reader = nullptr;
    EXPECT_EQ(qm_reader_open(&reader, archive, 1), QM_ERR_NO_PASSWORD);
    ASSERT_EQ(qm_set_password(archive, "wrong"), QM_OK);
    EXPECT_EQ(qm_extract(archive, 0, Collect, &got), QM_ERR_WRONG_PASSWORD);
    EXPECT_STREQ(qm_last_error_text(archive), "invalid password");
    EXPECT_EQ(qm_reader_open(&reader, archive, 0), QM_ERR_WRONG_PASSWORD);
    EXPECT_TRUE(got.empty());

    ASSERT_EQ(qm_set_password(archive, utf8), QM_OK);
    for (size_t i = 0; i < 2; ++i) {
        got.clear();
        ASSERT_EQ(qm_extract(archive, i, Collect, &got), QM_OK) << i;
        EXPECT_EQ(got, entries[i].content);
        ExpectReadsMatch(archive, i, entries[i].content);
    }
    qm_close(archive);
}

TEST_F(Api, OpeningSaysWhyItFailed) {
    qm_archive* archive = reinterpret_cast<qm_archive*>(&archive);
    EXPECT_EQ(qm_open(&archive, (folder_ + "/none.alz").c_str(), nullptr), QM_ERR_OPEN);
    EXPECT_EQ(archive, nullptr);
    EXPECT_STREQ(qm_open_error_text(), "No such file or directory");

    const Bytes data = mkalz::MakeArchive({mkalz::TextEntry("a.txt", std::string(5000, 'a'))});
    const std::string first = Write(data, 2);
    const std::string later = mkalz::VolumeName(first, 1);
    EXPECT_EQ(qm_open(&archive, later.c_str(), nullptr), QM_ERR_NOT_ALZ);
    EXPECT_EQ("it is a later volume of a set: open " + first, qm_open_error_text());

    // The second volume gone: the entry's header is there, its data is not.
    mkalz::WriteVolumes(first, mkalz::SplitVolumes(data, {40}));
    ASSERT_EQ(std::remove(later.c_str()), 0);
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
    EXPECT_EQ(qm_open(&archive, damaged.c_str(), nullptr), QM_ERR_DAMAGED);
    EXPECT_EQ(archive, nullptr);
    EXPECT_STREQ(qm_open_error_text(), "damaged archive (corrupted file)");

    qm_options options;
    qm_options_init(&options);
    options.charset = "NO-SUCH-CHARSET";
    EXPECT_EQ(qm_open(&archive, first.c_str(), &options), QM_ERR_CHARSET);
    options.struct_size = 1;
    EXPECT_EQ(qm_open(&archive, first.c_str(), &options), QM_ERR_ARGUMENT);
    EXPECT_EQ(qm_open(&archive, nullptr, nullptr), QM_ERR_ARGUMENT);
    EXPECT_EQ(qm_open(nullptr, first.c_str(), nullptr), QM_ERR_ARGUMENT);
}

TEST_F(Api, AnArchiveCutShortOpensInPart) {
    std::vector<mkalz::Entry> entries;
    for (int i = 0; i < 4; ++i)
        entries.push_back(mkalz::TextEntry("e" + std::to_string(i), std::string(3000, 'x'), 0));
    const Bytes data = mkalz::MakeArchive(entries);
    MemoryVolumes memory;
    memory.volumes = Split(data, 3);
    memory.volumes.pop_back();
    const qm_volume_io io = MemoryIo();
    qm_archive* archive = nullptr;
    ASSERT_EQ(qm_open_io(&archive, &io, &memory, nullptr), QM_WARN_PARTIAL);
    ASSERT_NE(archive, nullptr);
    EXPECT_GT(qm_entry_count(archive), 0u);
    EXPECT_LT(qm_entry_count(archive), 4u);
    qm_archive_info info{};
    ASSERT_EQ(qm_archive_status(archive, &info), QM_OK);
    EXPECT_EQ(info.volume_count, 2u);
    EXPECT_EQ(info.complete, 0);
    EXPECT_EQ(info.data_ended_early, 1);
    EXPECT_STREQ(info.missing_volume, "volume 2");
    EXPECT_STREQ(info.charset, "CP949");
    EXPECT_EQ(qm_last_error(archive), QM_WARN_PARTIAL);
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
    memory.failReads = true;
    EXPECT_EQ(qm_extract(archive, 0, Collect, nullptr), QM_ERR_READ);
    qm_reader* reader = nullptr;
    ASSERT_EQ(qm_reader_open(&reader, archive, 0), QM_OK);
    char buffer[8];
    EXPECT_EQ(qm_reader_pread(reader, buffer, sizeof buffer, 0), QM_ERR_READ);
    qm_reader_close(reader);
    qm_close(archive);

    memory.volumes.clear();
    EXPECT_EQ(qm_open_io(&archive, &io, &memory, nullptr), QM_ERR_OPEN);
    qm_volume_io incomplete = io;
    incomplete.read_at = nullptr;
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
    qm_close(archive);
    EXPECT_EQ(memory.closed, 0);
    Bytes got;
    ASSERT_EQ(qm_extract(clone, 0, Collect, &got), QM_OK);  // the password came along
    EXPECT_EQ(got, content);
    Bytes piece(1000);
    EXPECT_EQ(qm_reader_pread(reader, piece.data(), piece.size(), 400000), 1000);
    EXPECT_EQ(0, std::memcmp(piece.data(), content.data() + 400000, 1000));
    qm_close(clone);
    EXPECT_EQ(memory.closed, 0);  // the reader still holds the volumes
    qm_reader_close(reader);
    EXPECT_EQ(memory.closed, 2);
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
        const int before = ThreadCount();
        const qm_options options = Options(nullptr, threads);
        qm_archive* archive = nullptr;
        ASSERT_EQ(qm_open(&archive, path.c_str(), &options), QM_OK);
        struct Seen {
            int most = 0;
        } seen;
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

TEST(ApiPaths, CleanPathKeepsNamesInsideTheFolder) {
    const struct {
        const char* name;
        unsigned rules;
        const char* path;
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
    };
    for (const auto& c : cases) {
        char out[64];
        unsigned changes = 99;
        const int64_t length = qm_clean_path(c.name, c.rules, out, sizeof out, &changes);
        EXPECT_EQ(length, static_cast<int64_t>(std::strlen(c.path))) << c.name;
        EXPECT_STREQ(out, c.path) << c.name;
        EXPECT_EQ(changes, c.changes) << c.name;
    }
    // Truncated as snprintf does, with the whole length returned.
    char small[4];
    EXPECT_EQ(qm_clean_path("abcdef", QM_PATH_POSIX, small, sizeof small, nullptr), 6);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(qm_clean_path("abcdef", QM_PATH_POSIX, nullptr, 0, nullptr), 6);
    EXPECT_EQ(qm_clean_path(nullptr, QM_PATH_POSIX, nullptr, 0, nullptr), QM_ERR_ARGUMENT);
}

TEST(ApiResults, EveryValueHasItsText) {
    EXPECT_STREQ(qm_version(), QM_VERSION_STRING);
    for (int result = QM_ERR_INTERNAL; result <= QM_WARN_PARTIAL; ++result)
        EXPECT_STRNE(qm_error_text(result), "unknown result") << result;
    EXPECT_STREQ(qm_error_text(-1000), "unknown result");
    qm_options options;
    qm_options_init(&options);
    EXPECT_EQ(options.struct_size, sizeof options);
    EXPECT_EQ(options.threads, QM_THREADS_AUTO);
    EXPECT_EQ(qm_entry_count(nullptr), 0u);
    qm_close(nullptr);
    qm_reader_close(nullptr);
}

}  // namespace

// qm_stream: an archive read once from front to back must give what the seeking calls give of
// the same bytes (entries, names, data, results), whatever pieces the read function hands over;
// a stream cut short, a split set's first volume, a failing read function and misuse each end
// with their own result; and memory stays small whatever the archive's size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_test_support.h"

namespace {

using apitest::Bytes;
using apitest::Collect;
using apitest::MakeEntry;
using apitest::MemoryIo;
using apitest::MemoryVolumes;
using apitest::Sample;

// The bytes of `data`, handed over at most `piece` at a time; a read fails at `failAt` when
// that is set.
struct MemoryStream {
    const Bytes* data;
    std::size_t piece;
    std::size_t at = 0;
    std::size_t failAt = SIZE_MAX;
    std::size_t asked = 0;  // calls after the end, for the check that close reads nothing
};

int64_t StreamRead(void* user, void* buffer, size_t length) {
    auto* stream = static_cast<MemoryStream*>(user);
    if (stream->at >= stream->failAt) return -1;
    const std::size_t n = std::min(
        {length, stream->piece, stream->data->size() - stream->at, stream->failAt - stream->at});
    if (n > 0) std::memcpy(buffer, stream->data->data() + stream->at, n);
    stream->at += n;
    ++stream->asked;
    return static_cast<int64_t>(n);
}

struct Outcome {
    std::vector<std::string> names;
    std::vector<int> results;
    std::vector<Bytes> contents;
    int end = QM_OK;  // the open's result for the seeking calls, the last next's for a stream
    int dataEndedEarly = 0;
};

// Every entry through qm_open_io; those with `extract` true for their index are decoded.
Outcome Seeking(const Bytes& data, const qm_options& options, bool (*extract)(std::size_t)) {
    Outcome outcome;
    MemoryVolumes memory;
    memory.volumes = {data};
    const qm_volume_io io = MemoryIo();
    qm_archive* archive = nullptr;
    outcome.end = qm_open_io(&archive, &io, &memory, &options);
    qm_archive_info info{};
    if (archive == nullptr) {
        if (qm_open_error_status(&info, nullptr) == QM_OK) {
            outcome.dataEndedEarly = info.data_ended_early;
        }
        return outcome;
    }
    for (std::size_t i = 0; i < qm_entry_count(archive); ++i) {
        qm_entry entry{};
        qm_entry_info(archive, i, &entry);
        outcome.names.push_back(entry.name);
        Bytes got;
        outcome.results.push_back(extract(i) ? qm_extract(archive, i, Collect, &got) : QM_OK);
        outcome.contents.push_back(got);
    }
    qm_archive_status(archive, &info);
    outcome.dataEndedEarly = info.data_ended_early;
    qm_close(archive);
    return outcome;
}

Outcome Streamed(MemoryStream* source, const qm_options& options, bool (*extract)(std::size_t)) {
    Outcome outcome;
    qm_stream* stream = nullptr;
    EXPECT_EQ(qm_stream_open(&stream, StreamRead, source, &options), QM_OK);
    qm_entry entry{};
    int result;
    for (std::size_t i = 0; (result = qm_stream_next(stream, &entry)) == QM_OK; ++i) {
        outcome.names.push_back(entry.name);
        Bytes got;
        outcome.results.push_back(extract(i) ? qm_stream_extract(stream, Collect, &got) : QM_OK);
        outcome.contents.push_back(got);
    }
    outcome.end = result;
    EXPECT_EQ(qm_stream_next(stream, &entry), result) << "the end repeats";
    qm_archive_info info{};
    qm_stream_status(stream, &info);
    outcome.dataEndedEarly = info.data_ended_early;
    EXPECT_EQ(info.complete, result == QM_END ? 1 : 0);
    qm_stream_close(stream);
    return outcome;
}

bool Every(std::size_t) {
    return true;
}
bool EveryOther(std::size_t i) {
    return i % 2 == 1;
}

// The seeking open's result as a stream ends: a whole archive with QM_END.
int AsStreamEnds(int opened) {
    return opened == QM_OK ? QM_END : opened;
}

struct StreamCase {
    const char* what;
    Bytes data;
    const char* password;
};

std::vector<StreamCase> Cases() {
    // Larger than what the stream holds at once, in blocks, windows and refills many times over.
    const Bytes large = Sample(1300000, 5);
    const Bytes medium = Sample(300000, 6);
    std::vector<StreamCase> cases;
    std::vector<mkalz::Entry> plain;
    for (const std::uint8_t method : {0, 1, 2}) {
        plain.push_back(MakeEntry("small" + std::to_string(method), Sample(3000, method), method));
        plain.push_back(MakeEntry("large" + std::to_string(method), large, method));
        plain.push_back(MakeEntry("empty" + std::to_string(method), {}, method));
    }
    mkalz::Entry folder = MakeEntry("docs/", {}, 0);
    folder.attributes = 0x10;
    plain.insert(plain.begin() + 2, folder);
    cases.push_back({"every method", mkalz::MakeArchive(plain), nullptr});

    std::vector<mkalz::Entry> locked;
    for (const std::uint8_t method : {0, 1, 2}) {
        locked.push_back(MakeEntry("locked" + std::to_string(method), medium, method, "pw"));
    }
    cases.push_back({"encrypted", mkalz::MakeArchive(locked), "pw"});
    cases.push_back({"encrypted, wrong password", mkalz::MakeArchive(locked), "nope"});
    cases.push_back({"encrypted, no password", mkalz::MakeArchive(locked), nullptr});
    // "비밀번호" enciphered with its CP949 bytes, given in UTF-8: the converted form opens it.
    const std::string cp949Password = "\xBA\xF1\xB9\xD0\xB9\xF8\xC8\xA3";
    cases.push_back({"password in the archive's charset",
                     mkalz::MakeArchive({MakeEntry("\xC7\xD1.txt", medium, 2, cp949Password)}),
                     "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8"});

    // Damage in the middle: the entries after it are still read.
    for (const std::uint8_t method : {0, 1, 2}) {
        mkalz::Entry crc = MakeEntry("crc", medium, method);
        crc.crc = 1;
        mkalz::Entry size = MakeEntry("size", Sample(5000, 9), method);
        size.uncompressedSize = 4000;
        mkalz::Entry cut = MakeEntry("cut", medium, method);
        const Bytes whole = mkalz::Compress(method, medium);
        cut.rawData =
            Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
        cases.push_back({"damaged entries",
                         mkalz::MakeArchive({crc, size, cut, MakeEntry("after", medium, method)}),
                         nullptr});
    }
    mkalz::Entry unknown = MakeEntry("method 7", Sample(100, 1), 7);
    cases.push_back(
        {"unknown method", mkalz::MakeArchive({unknown, MakeEntry("b", medium, 1)}), nullptr});
    // Damaged records after the first entries, and before any.
    const Bytes sound = mkalz::MakeArchive({MakeEntry("a", medium, 1), MakeEntry("b", medium, 2)});
    mkalz::Writer garbage;
    garbage.ArchiveHeader().Local(MakeEntry("a", medium, 2)).Raw({'X', 'L', 'Z', 1, 0, 0, 0, 0});
    cases.push_back({"damaged records", garbage.Data(), nullptr});
    cases.push_back(
        {"cut inside the last entry", Bytes(sound.begin(), sound.end() - 100000), nullptr});
    cases.push_back({"cut inside a header", Bytes(sound.begin(), sound.begin() + 20), nullptr});
    cases.push_back({"first volume of a split set", apitest::Split(sound, 2)[0], nullptr});
    cases.push_back({"not an archive", Bytes(5000, 'x'), nullptr});
    cases.push_back({"empty", Bytes(), nullptr});
    cases.push_back({"only the archive header", Bytes(sound.begin(), sound.begin() + 8), nullptr});
    return cases;
}

TEST(ApiStream, GivesWhatTheSeekingCallsGiveOfTheSameBytes) {
    for (const StreamCase& c : Cases()) {
        for (bool (*extract)(std::size_t) : {Every, EveryOther}) {
            qm_options options = apitest::Options(c.password, 0);
            const Outcome seeking = Seeking(c.data, options, extract);
            for (const std::size_t piece : {std::size_t{7}, std::size_t{4093}, SIZE_MAX}) {
                // A byte at a time would only be slow on the large entries.
                if (piece < 100 && c.data.size() > 1000000) continue;
                const std::string what = std::string(c.what) + ", pieces of " +
                                         std::to_string(piece) +
                                         (extract == Every ? "" : ", every other entry");
                MemoryStream source{&c.data, piece};
                const Outcome streamed = Streamed(&source, options, extract);
                EXPECT_EQ(streamed.names, seeking.names) << what;
                EXPECT_EQ(streamed.results, seeking.results) << what;
                EXPECT_TRUE(streamed.contents == seeking.contents) << what;
                EXPECT_EQ(streamed.end, AsStreamEnds(seeking.end)) << what;
                EXPECT_EQ(streamed.dataEndedEarly, seeking.dataEndedEarly) << what;
            }
        }
    }
}

// The first volume of a split set ends inside the set's data, which is all a stream can tell:
// the entries it holds whole come out sound, and the end says the data ended early.
TEST(ApiStream, TheFirstVolumeOfASplitSetEndsEarly) {
    const Bytes content = Sample(200000, 4);
    const Bytes data =
        mkalz::MakeArchive({MakeEntry("one", Sample(1000, 1), 2), MakeEntry("two", content, 1),
                            MakeEntry("three", content, 0)});
    const std::vector<Bytes> volumes = apitest::Split(data, 3);
    MemoryStream source{&volumes[0], 4096};
    qm_stream* stream = nullptr;
    ASSERT_EQ(qm_stream_open(&stream, StreamRead, &source, nullptr), QM_OK);
    qm_entry entry{};
    ASSERT_EQ(qm_stream_next(stream, &entry), QM_OK);
    EXPECT_EQ(qm_stream_extract(stream, nullptr, nullptr), QM_OK);
    int result;
    while ((result = qm_stream_next(stream, &entry)) == QM_OK) {
        EXPECT_EQ(qm_stream_extract(stream, nullptr, nullptr), QM_ERR_READ) << entry.name;
    }
    EXPECT_EQ(result, QM_WARN_PARTIAL);
    EXPECT_EQ(qm_stream_last_error(stream), QM_WARN_PARTIAL);
    EXPECT_STRNE(qm_stream_last_error_text(stream), "");
    qm_archive_info info{};
    ASSERT_EQ(qm_stream_status(stream, &info), QM_OK);
    EXPECT_EQ(info.complete, 0);
    EXPECT_EQ(info.data_ended_early, 1);
    qm_stream_close(stream);
}

TEST(ApiStream, AFailingReadFunctionStopsTheStream) {
    const Bytes content = Sample(300000, 6);
    const Bytes data = mkalz::MakeArchive({MakeEntry("a", content, 1), MakeEntry("b", content, 2)});
    for (const std::size_t failAt : {std::size_t{0}, std::size_t{100}, data.size() / 2}) {
        const std::string what = "failing at " + std::to_string(failAt);
        MemoryStream source{&data, 5000};
        source.failAt = failAt;
        qm_stream* stream = nullptr;
        ASSERT_EQ(qm_stream_open(&stream, StreamRead, &source, nullptr), QM_OK);
        qm_entry entry{};
        int result;
        while ((result = qm_stream_next(stream, &entry)) == QM_OK) {
            const int extracted = qm_stream_extract(stream, nullptr, nullptr);
            EXPECT_TRUE(extracted == QM_OK || extracted == QM_ERR_READ)
                << what << ": " << extracted;
        }
        EXPECT_EQ(result, QM_ERR_READ) << what;
        qm_stream_close(stream);
    }
}

TEST(ApiStream, Misuse) {
    const Bytes data = mkalz::MakeArchive({MakeEntry("a", Sample(100, 1), 0)});
    MemoryStream source{&data, SIZE_MAX};
    qm_stream* stream = reinterpret_cast<qm_stream*>(1);
    EXPECT_EQ(qm_stream_open(&stream, nullptr, &source, nullptr), QM_ERR_ARGUMENT);
    EXPECT_EQ(stream, nullptr);
    qm_options options;
    qm_options_init(&options);
    options.charset = "no-such-charset";
    EXPECT_EQ(qm_stream_open(&stream, StreamRead, &source, &options), QM_ERR_CHARSET);
    ASSERT_EQ(qm_stream_open(&stream, StreamRead, &source, nullptr), QM_OK);
    EXPECT_EQ(source.at, 0u) << "opening reads nothing";
    EXPECT_EQ(qm_stream_extract(stream, nullptr, nullptr), QM_ERR_ARGUMENT) << "before any entry";
    qm_entry entry{};
    EXPECT_EQ(qm_stream_next(stream, nullptr), QM_ERR_ARGUMENT);
    ASSERT_EQ(qm_stream_next(stream, &entry), QM_OK);
    Bytes got;
    EXPECT_EQ(qm_stream_extract(stream, Collect, &got), QM_OK);
    EXPECT_EQ(qm_stream_extract(stream, Collect, &got), QM_ERR_ARGUMENT) << "twice";
    EXPECT_EQ(got, Sample(100, 1));
    EXPECT_EQ(qm_stream_next(stream, &entry), QM_END);
    EXPECT_EQ(qm_stream_last_error(stream), QM_OK) << "the end is no failure";
    EXPECT_EQ(qm_stream_extract(stream, nullptr, nullptr), QM_ERR_ARGUMENT) << "after the end";
    qm_stream_close(stream);
    qm_stream_close(nullptr);
}

// Without a charset the names so far choose it: UTF-8 while they all are, CP949 from the first
// that is not, and each name is read in the choice in effect when it comes.
TEST(ApiStream, TheNamesSoFarChooseTheCharset) {
    const std::string hangulUtf8 = "\xED\x95\x9C";  // 한
    const std::string hangulCp949 = "\xC7\xD1";
    const Bytes data = mkalz::MakeArchive({MakeEntry("plain.txt", Sample(10, 1), 0),
                                           MakeEntry(hangulUtf8 + ".txt", Sample(10, 2), 0),
                                           MakeEntry(hangulCp949 + ".txt", Sample(10, 3), 0)});
    MemoryStream source{&data, SIZE_MAX};
    qm_stream* stream = nullptr;
    ASSERT_EQ(qm_stream_open(&stream, StreamRead, &source, nullptr), QM_OK);
    const char* const expected[][2] = {
        {"plain.txt", "CP949"}, {"\xED\x95\x9C.txt", "UTF-8"}, {"\xED\x95\x9C.txt", "CP949"}};
    for (const auto& [name, charset] : expected) {
        qm_entry entry{};
        ASSERT_EQ(qm_stream_next(stream, &entry), QM_OK);
        EXPECT_STREQ(entry.name, name);
        qm_archive_info info{};
        ASSERT_EQ(qm_stream_status(stream, &info), QM_OK);
        EXPECT_STREQ(info.charset, charset) << name;
    }
    qm_stream_close(stream);
}

// A password refused on the cipher header reads nothing: another may be tried on the same entry.
TEST(ApiStream, ARefusedPasswordLeavesTheDataToTryAgain) {
    const Bytes content = Sample(200000, 8);
    for (const std::uint8_t method : {0, 1, 2}) {
        const Bytes data = mkalz::MakeArchive(
            {MakeEntry("locked", content, method, "right"), MakeEntry("after", content, 1)});
        MemoryStream source{&data, 1000};
        qm_stream* stream = nullptr;
        ASSERT_EQ(qm_stream_open(&stream, StreamRead, &source, nullptr), QM_OK);
        qm_entry entry{};
        ASSERT_EQ(qm_stream_next(stream, &entry), QM_OK);
        EXPECT_EQ(qm_stream_extract(stream, nullptr, nullptr), QM_ERR_NO_PASSWORD);
        ASSERT_EQ(qm_stream_set_password(stream, "wrong"), QM_OK);
        EXPECT_EQ(qm_stream_extract(stream, nullptr, nullptr), QM_ERR_WRONG_PASSWORD);
        ASSERT_EQ(qm_stream_set_password(stream, "right"), QM_OK);
        Bytes got;
        EXPECT_EQ(qm_stream_extract(stream, Collect, &got), QM_OK) << int{method};
        EXPECT_TRUE(got == content) << int{method};
        ASSERT_EQ(qm_stream_next(stream, &entry), QM_OK);
        EXPECT_EQ(qm_stream_extract(stream, nullptr, nullptr), QM_OK);
        EXPECT_EQ(qm_stream_next(stream, &entry), QM_END);
        qm_stream_close(stream);
    }
}

// An archive of 512 MiB, made as it is read, streams through in a few MiB: a stored entry and
// a deflate entry of repeated bytes, each of 256 MiB.
struct LargeArchive {
    static constexpr std::uint64_t SIZE = 256u << 20;
    Bytes head;      // the bytes before each entry's data, and the end
    Bytes deflated;  // the deflate entry's data
    Bytes tail;
    std::uint64_t at = 0;
    std::uint32_t crc = 0;

    LargeArchive() {
        Bytes block(1u << 20, 'q');
        for (std::uint64_t done = 0; done < SIZE; done += block.size())
            crc = static_cast<std::uint32_t>(
                crc32(crc, block.data(), static_cast<uInt>(block.size())));
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        deflated.resize(1u << 20);
        z.next_out = deflated.data();
        z.avail_out = static_cast<uInt>(deflated.size());
        for (std::uint64_t done = 0; done < SIZE; done += block.size()) {
            z.next_in = block.data();
            z.avail_in = static_cast<uInt>(block.size());
            deflate(&z, done + block.size() == SIZE ? Z_FINISH : Z_NO_FLUSH);
        }
        deflated.resize(z.total_out);
        deflateEnd(&z);
    }

    Bytes Header(const char* name, std::uint8_t method, std::uint64_t packed) const {
        Bytes h = {'B', 'L',  'Z', 1,      static_cast<std::uint8_t>(std::strlen(name)),
                   0,   0x20, 0,   0,      0,
                   0,   0x80, 0,   method, 0};
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        for (const std::uint64_t size : {packed, SIZE})
            for (int i = 0; i < 8; ++i)
                h.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        h.insert(h.end(), name, name + std::strlen(name));
        return h;
    }

    // The whole archive as one sequence of parts.
    std::vector<std::pair<const Bytes*, std::uint64_t>> Parts() {
        if (head.empty()) {
            head = {'A', 'L', 'Z', 1, 10, 0, 0, 0};
            const Bytes stored = Header("stored", 0, SIZE);
            head.insert(head.end(), stored.begin(), stored.end());
            tail = Header("deflated", 2, deflated.size());
        }
        return {{&head, head.size()},
                {nullptr, SIZE},
                {&tail, tail.size()},
                {&deflated, deflated.size()}};
    }
};

int64_t LargeRead(void* user, void* buffer, size_t length) {
    auto* archive = static_cast<LargeArchive*>(user);
    std::uint64_t offset = archive->at;
    for (const auto& [bytes, size] : archive->Parts()) {
        if (offset >= size) {
            offset -= size;
            continue;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
        if (bytes == nullptr) {
            std::memset(buffer, 'q', n);
        } else {
            std::memcpy(buffer, bytes->data() + offset, n);
        }
        archive->at += n;
        return static_cast<int64_t>(n);
    }
    return 0;
}

// The process's peak resident memory, in KiB.
long PeakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

TEST(ApiStream, MemoryStaysBoundedWhateverTheArchivesSize) {
    LargeArchive archive;
    const long before = PeakKilobytes();
    ASSERT_GT(before, 0);
    qm_stream* stream = nullptr;
    ASSERT_EQ(qm_stream_open(&stream, LargeRead, &archive, nullptr), QM_OK);
    qm_entry entry{};
    std::vector<std::string> names;
    while (qm_stream_next(stream, &entry) == QM_OK) {
        names.push_back(entry.name);
        EXPECT_EQ(qm_stream_extract(stream, nullptr, nullptr), QM_OK) << entry.name;
    }
    EXPECT_EQ(qm_stream_last_error(stream), QM_OK);
    qm_stream_close(stream);
    EXPECT_EQ(names, (std::vector<std::string>{"stored", "deflated"}));
    // The archive is 512 MiB; what the stream held stayed far below any entry's size.
    EXPECT_LT(PeakKilobytes() - before, 48 * 1024);
}

}  // namespace

// The API against callers that get it wrong and callbacks that misbehave: null arguments to
// every function, indexes out of range, a write callback that stops part way, volume
// callbacks that fail, read a byte at a time or end early; and the thread rules: clones made
// on two threads at once, qm_reader_pread from several threads, threads = 0 starting none.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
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

// Every method, plain and encrypted, large enough for several blocks, checkpoints and key
// steps, and a folder.
std::vector<mkalz::Entry> Entries() {
    std::vector<mkalz::Entry> entries;
    for (const std::uint8_t method : {0, 1, 2}) {
        const std::string name = "m" + std::to_string(method);
        entries.push_back(MakeEntry(name + ".bin", Sample(1200000, method + 1u), method));
        entries.push_back(
            MakeEntry(name + "-locked.bin", Sample(300000, method + 11u), method, "pw"));
    }
    mkalz::Entry folder;
    folder.name = "folder\\";
    folder.attributes = 0x10;
    entries.push_back(folder);
    return entries;
}

const std::vector<mkalz::Entry>& TheEntries() {
    static const std::vector<mkalz::Entry> entries = Entries();
    return entries;
}

const Bytes& TheArchive() {
    static const Bytes data = mkalz::MakeArchive(TheEntries());
    return data;
}

// Tasks of this process, as the kernel lists them.
int TaskCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* item = readdir(tasks)) {
        if (item->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

class Opened {
  public:
    explicit Opened(unsigned threads = 0, int parts = 1, std::size_t piece = SIZE_MAX) {
        memory_.volumes = apitest::Split(TheArchive(), parts);
        memory_.piece = piece;
        const qm_options options = Options("pw", threads);
        result_ = qm_open_io(&archive_, &io_, &memory_, &options);
    }
    ~Opened() { qm_close(archive_); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    qm_archive* get() const { return archive_; }
    int Result() const { return result_; }
    MemoryVolumes& Memory() { return memory_; }

  private:
    MemoryVolumes memory_;
    const qm_volume_io io_ = MemoryIo();
    qm_archive* archive_ = nullptr;
    int result_ = 0;
};

// Every function with a null where it needs a pointer, and every index past the end.
TEST(ApiMisuse, NullArgumentsAndIndexesOutOfRangeAreRefused) {
    Opened opened;
    ASSERT_EQ(opened.Result(), QM_OK);
    qm_archive* archive = opened.get();
    const size_t count = qm_entry_count(archive);
    ASSERT_EQ(count, TheEntries().size());
    qm_reader* reader = nullptr;
    ASSERT_EQ(qm_reader_open(&reader, archive, 0), QM_OK);
    const qm_volume_io io = MemoryIo();
    qm_volume_io noOpen = io;
    noOpen.open = nullptr;
    qm_volume_io noSize = io;
    noSize.size = nullptr;
    qm_volume_io small = io;
    small.struct_size = 1;
    MemoryVolumes memory;
    memory.volumes = {TheArchive()};
    qm_entry entry{};
    qm_archive_info info{};
    char buffer[16];

    const struct {
        const char* call;
        std::function<std::int64_t()> run;
    } refused[] = {
        {"qm_open(NULL, path)", [] { return qm_open(nullptr, "x.alz", nullptr); }},
        {"qm_open_io(NULL, io)", [&] { return qm_open_io(nullptr, &io, &memory, nullptr); }},
        {"qm_clone(NULL, archive)", [&] { return qm_clone(nullptr, archive); }},
        {"qm_archive_status(NULL)", [&] { return qm_archive_status(nullptr, &info); }},
        {"qm_archive_status(archive, NULL)", [&] { return qm_archive_status(archive, nullptr); }},
        {"qm_entry_info(NULL)", [&] { return qm_entry_info(nullptr, 0, &entry); }},
        {"qm_entry_info(archive, 0, NULL)", [&] { return qm_entry_info(archive, 0, nullptr); }},
        {"qm_entry_info(count)", [&] { return qm_entry_info(archive, count, &entry); }},
        {"qm_entry_info(SIZE_MAX)", [&] { return qm_entry_info(archive, SIZE_MAX, &entry); }},
        {"qm_set_password(NULL)", [] { return qm_set_password(nullptr, "pw"); }},
        {"qm_set_threads(NULL)", [] { return qm_set_threads(nullptr, 0); }},
        {"qm_extract(NULL)", [] { return qm_extract(nullptr, 0, Collect, nullptr); }},
        {"qm_extract(count)", [&] { return qm_extract(archive, count, nullptr, nullptr); }},
        {"qm_extract(SIZE_MAX)", [&] { return qm_extract(archive, SIZE_MAX, nullptr, nullptr); }},
        {"qm_reader_open(NULL, archive)", [&] { return qm_reader_open(nullptr, archive, 0); }},
        {"qm_reader_pread(NULL)", [&] { return qm_reader_pread(nullptr, buffer, 1, 0); }},
        {"qm_reader_pread(reader, NULL)", [&] { return qm_reader_pread(reader, nullptr, 1, 0); }},
        {"qm_clean_path(NULL)", [] { return qm_clean_path(nullptr, 0, nullptr, 0, nullptr); }},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.run(), QM_ERR_ARGUMENT) << c.call;

    // Where the call has an out parameter, it is left NULL.
    const struct {
        const char* call;
        std::function<int(qm_archive**)> run;
    } opens[] = {
        {"qm_open(path NULL)", [](qm_archive** out) { return qm_open(out, nullptr, nullptr); }},
        {"qm_open_io(io NULL)",
         [&](qm_archive** out) { return qm_open_io(out, nullptr, &memory, nullptr); }},
        {"qm_open_io(no open)",
         [&](qm_archive** out) { return qm_open_io(out, &noOpen, &memory, nullptr); }},
        {"qm_open_io(no size)",
         [&](qm_archive** out) { return qm_open_io(out, &noSize, &memory, nullptr); }},
        {"qm_open_io(struct_size 1)",
         [&](qm_archive** out) { return qm_open_io(out, &small, &memory, nullptr); }},
        {"qm_clone(archive NULL)", [](qm_archive** out) { return qm_clone(out, nullptr); }},
    };
    for (const auto& c : opens) {
        qm_archive* out = archive;  // anything but NULL
        EXPECT_EQ(c.run(&out), QM_ERR_ARGUMENT) << c.call;
        EXPECT_EQ(out, nullptr) << c.call;
    }
    for (const size_t index : {count, SIZE_MAX}) {
        qm_reader* out = reader;
        EXPECT_EQ(qm_reader_open(&out, archive, index), QM_ERR_ARGUMENT) << index;
        EXPECT_EQ(out, nullptr) << index;
        qm_reader* none = reader;
        EXPECT_EQ(qm_reader_open(&none, nullptr, 0), QM_ERR_ARGUMENT);
        EXPECT_EQ(none, nullptr);
    }
    // What may be NULL does nothing, and what answers for a NULL answers something printable.
    EXPECT_EQ(qm_entry_count(nullptr), 0u);
    EXPECT_NE(qm_last_error_text(nullptr), nullptr);
    EXPECT_NE(qm_reader_error_text(nullptr), nullptr);
    qm_options_init(nullptr);
    qm_close(nullptr);
    qm_reader_close(nullptr);
    EXPECT_EQ(qm_set_password(archive, nullptr), QM_OK);
    // The handle still works after all of it.
    EXPECT_EQ(qm_extract(archive, 0, nullptr, nullptr), QM_OK);
    qm_reader_close(reader);
}

// A write callback that stops after some bytes ends the extraction there, with nothing written
// after it said stop, on every method and with or without threads; the handle then extracts
// the entry in full.
TEST(ApiMisuse, AWriteCallbackThatStopsPartWayEndsTheExtraction) {
    struct Stopper {
        std::uint64_t stopAt;
        std::uint64_t seen = 0;
        int callsAfter = 0;
        bool stopped = false;
    };
    const qm_write_fn write = [](void* user, const void*, size_t length) {
        auto* s = static_cast<Stopper*>(user);
        if (s->stopped) ++s->callsAfter;
        s->seen += length;
        if (s->seen >= s->stopAt) s->stopped = true;
        return s->stopped ? 1 : 0;
    };
    for (const unsigned threads : {0u, 4u}) {
        Opened opened(threads);
        ASSERT_EQ(opened.Result(), QM_OK);
        for (size_t i = 0; i + 1 < TheEntries().size(); ++i) {
            const std::string what = TheEntries()[i].name + ", threads " + std::to_string(threads);
            Stopper stopper{TheEntries()[i].content.size() / 2};
            EXPECT_EQ(qm_extract(opened.get(), i, write, &stopper), QM_ERR_ABORTED) << what;
            EXPECT_EQ(qm_last_error(opened.get()), QM_ERR_ABORTED) << what;
            EXPECT_EQ(stopper.callsAfter, 0) << what;
            Bytes got;
            EXPECT_EQ(qm_extract(opened.get(), i, Collect, &got), QM_OK) << what;
            EXPECT_TRUE(got == TheEntries()[i].content) << what;
        }
    }
}

// Volumes served a byte at a time, or in odd pieces, across a split set: every entry still
// extracts and reads at any offset.
TEST(ApiMisuse, ShortReadsFromTheVolumeCallbackStillWork) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}}) {
        Opened opened(0, 3, piece);
        ASSERT_EQ(opened.Result(), QM_OK) << piece;
        for (size_t i = 0; i < TheEntries().size(); ++i) {
            const Bytes& content = TheEntries()[i].content;
            const std::string what = TheEntries()[i].name + ", pieces of " + std::to_string(piece);
            Bytes got;
            ASSERT_EQ(qm_extract(opened.get(), i, Collect, &got), QM_OK) << what;
            EXPECT_TRUE(got == content) << what;
            if (content.empty()) continue;
            qm_reader* reader = nullptr;
            ASSERT_EQ(qm_reader_open(&reader, opened.get(), i), QM_OK) << what;
            Bytes buffer(5000);
            const std::uint64_t at = content.size() * 2 / 3;
            ASSERT_EQ(qm_reader_pread(reader, buffer.data(), buffer.size(), at), 5000) << what;
            EXPECT_EQ(0, std::memcmp(buffer.data(), content.data() + at, 5000)) << what;
            qm_reader_close(reader);
        }
    }
}

// Every listed entry extracts whole or, where its data was cut short, fails with QM_ERR_READ.
void ExpectSoundOrCutShort(qm_archive* archive) {
    ASSERT_EQ(qm_set_password(archive, "pw"), QM_OK);
    for (size_t i = 0; i < qm_entry_count(archive); ++i) {
        Bytes got;
        const int extracted = qm_extract(archive, i, Collect, &got);
        if (extracted == QM_OK) {
            EXPECT_TRUE(got == TheEntries()[i].content) << TheEntries()[i].name;
        } else {
            EXPECT_EQ(extracted, QM_ERR_READ) << TheEntries()[i].name;
        }
    }
}

// Callbacks that fail: volume 0 that does not open or has no size fails the open; a later
// volume that does not open ends the set there, as a missing one does; reads that end before the
// volume does end the walk as a file cut short does.
TEST(ApiMisuse, VolumeCallbacksThatFail) {
    const qm_volume_io io = MemoryIo();
    qm_archive* archive = nullptr;
    {
        MemoryVolumes memory;
        memory.volumes = {TheArchive()};
        memory.failOpenFrom = 0;
        EXPECT_EQ(qm_open_io(&archive, &io, &memory, nullptr), QM_ERR_OPEN);
        EXPECT_EQ(archive, nullptr);
        memory.failOpenFrom = UINT32_MAX;
        memory.failSize = true;
        EXPECT_LT(qm_open_io(&archive, &io, &memory, nullptr), 0);
        EXPECT_EQ(archive, nullptr);
        EXPECT_EQ(memory.opened, memory.closed) << "a volume opened for a failed open is closed";
    }
    {
        MemoryVolumes memory;
        memory.volumes = apitest::Split(TheArchive(), 3);
        memory.failOpenFrom = 1;
        ASSERT_EQ(qm_open_io(&archive, &io, &memory, nullptr), QM_WARN_PARTIAL);
        ASSERT_GE(qm_entry_count(archive), 1u);
        qm_archive_info info{};
        ASSERT_EQ(qm_archive_status(archive, &info), QM_OK);
        EXPECT_EQ(info.volume_count, 1u);
        EXPECT_EQ(info.complete, 0);
        ExpectSoundOrCutShort(archive);
        qm_close(archive);
    }
    {
        // The volume says it is longer than what its reads give: the walk ends at that point
        // as it would at a file cut short, and any entry that runs into it fails to read.
        MemoryVolumes memory;
        memory.volumes = {TheArchive()};
        memory.endsAt = TheArchive().size() / 2;
        const int result = qm_open_io(&archive, &io, &memory, nullptr);
        ASSERT_GE(result, 0);
        ASSERT_NE(archive, nullptr);
        ExpectSoundOrCutShort(archive);
        qm_close(archive);
    }
}

// Two threads make clones at the same moment, each from a handle of its own on one archive,
// and work through them side by side; handles close in any order.
TEST(ApiThreads, ClonesMadeOnTwoThreadsAtOnce) {
    for (const unsigned threads : {0u, 2u}) {
        Opened opened(threads);
        ASSERT_EQ(opened.Result(), QM_OK);
        qm_archive* second = nullptr;
        ASSERT_EQ(qm_clone(&second, opened.get()), QM_OK);
        qm_archive* sources[2] = {opened.get(), second};
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 2; ++t) {
            workers.emplace_back([&, t] {
                ++ready;
                while (ready.load() < 2) {
                }
                for (int round = 0; round < 20; ++round) {
                    qm_archive* clone = nullptr;
                    if (qm_clone(&clone, sources[t]) != QM_OK) {
                        ++wrong;
                        continue;
                    }
                    const size_t i = static_cast<size_t>(round + t) % 6;
                    qm_reader* reader = nullptr;
                    Bytes piece(1000);
                    const Bytes& content = TheEntries()[i].content;
                    if (qm_reader_open(&reader, clone, i) != QM_OK ||
                        qm_reader_pread(reader, piece.data(), piece.size(), content.size() / 3) !=
                            1000 ||
                        std::memcmp(piece.data(), content.data() + content.size() / 3, 1000) != 0) {
                        ++wrong;
                    }
                    qm_reader_close(reader);
                    if (round % 5 == 0) {
                        Bytes got;
                        if (qm_extract(clone, i, Collect, &got) != QM_OK || got != content) ++wrong;
                    }
                    qm_close(clone);
                }
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        EXPECT_EQ(wrong.load(), 0) << "threads " << threads;
        qm_close(second);
    }
}

// One reader shared by several threads, and several readers of one entry, all reading at once
// at random offsets: every read gives the entry's bytes.
TEST(ApiThreads, PreadFromSeveralThreadsAtOnce) {
    for (const unsigned threads : {0u, QM_THREADS_AUTO}) {
        Opened opened(threads);
        ASSERT_EQ(opened.Result(), QM_OK);
        for (const size_t i : {size_t{0}, size_t{2}, size_t{3}, size_t{4}}) {
            const Bytes& content = TheEntries()[i].content;
            qm_reader* shared = nullptr;
            ASSERT_EQ(qm_reader_open(&shared, opened.get(), i), QM_OK);
            std::atomic<int> wrong{0};
            std::vector<std::thread> workers;
            std::vector<qm_reader*> own(4, nullptr);
            for (qm_reader*& reader : own)
                ASSERT_EQ(qm_reader_open(&reader, opened.get(), i), QM_OK);
            for (std::uint32_t t = 0; t < 8; ++t) {
                workers.emplace_back([&, t] {
                    qm_reader* reader = t < 4 ? shared : own[t - 4];
                    std::uint32_t seed = t * 7919u + 1;
                    Bytes buffer(70000);
                    for (int read = 0; read < 12; ++read) {
                        seed = seed * 1103515245u + 12345u;
                        const std::uint64_t at = (seed >> 8) % content.size();
                        const std::size_t want = static_cast<std::size_t>(
                            std::min<std::uint64_t>(buffer.size(), content.size() - at));
                        const int64_t got =
                            qm_reader_pread(reader, buffer.data(), buffer.size(), at);
                        if (got != static_cast<int64_t>(want) ||
                            std::memcmp(buffer.data(), content.data() + at, want) != 0) {
                            ++wrong;
                        }
                    }
                });
            }
            for (std::thread& worker : workers)
                worker.join();
            EXPECT_EQ(wrong.load(), 0) << TheEntries()[i].name << ", threads " << threads;
            for (qm_reader* reader : own)
                qm_reader_close(reader);
            qm_reader_close(shared);
        }
    }
}

// threads = 0: on every method, extraction, random access and clones run on the calling
// thread only; the kernel's list of this process's tasks is the same throughout.
TEST(ApiThreads, ThreadsZeroStartsNoThreadOnAnyMethod) {
    const int before = TaskCount();
    ASSERT_GT(before, 0);
    struct Seen {
        int most = 0;
    } seen;
    const qm_write_fn count = [](void* user, const void*, size_t) {
        auto* s = static_cast<Seen*>(user);
        s->most = std::max(s->most, TaskCount());
        return 0;
    };
    {
        Opened opened(0, 2);
        ASSERT_EQ(opened.Result(), QM_OK);
        qm_archive* clone = nullptr;
        ASSERT_EQ(qm_clone(&clone, opened.get()), QM_OK);
        for (size_t i = 0; i < TheEntries().size(); ++i) {
            ASSERT_EQ(qm_extract(clone, i, count, &seen), QM_OK) << TheEntries()[i].name;
            const Bytes& content = TheEntries()[i].content;
            if (content.empty()) continue;
            qm_reader* reader = nullptr;
            ASSERT_EQ(qm_reader_open(&reader, opened.get(), i), QM_OK);
            Bytes buffer(4096);
            for (const std::uint64_t at : {std::uint64_t{content.size() - 1},
                                           std::uint64_t{content.size() / 2}, std::uint64_t{0}}) {
                ASSERT_GT(qm_reader_pread(reader, buffer.data(), buffer.size(), at), 0);
                seen.most = std::max(seen.most, TaskCount());
            }
            qm_reader_close(reader);
        }
        qm_close(clone);
    }
    EXPECT_EQ(seen.most, before);
    EXPECT_EQ(TaskCount(), before);
}

}  // namespace

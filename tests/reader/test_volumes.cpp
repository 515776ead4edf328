// The volume set: one stream of archive data over up to 1000 files, with the leading and
// trailing bytes of each volume kept out of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "extract_fixture.h"
#include "mkalz.h"
#include "torvex.h"

namespace {

using extractfixture::CheckReports;
using extractfixture::TempDir;
using mkalz::Bytes;

Bytes Pattern(std::size_t size, std::uint8_t seed = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
    }
    return bytes;
}

// Writes the given volume files under the set's names and opens them.
std::unique_ptr<CTorvex> OpenSet(const TempDir& dir, const std::vector<Bytes>& volumes) {
    const std::string first = dir.File("set.alz");
    mkalz::WriteVolumes(first, volumes);
    auto reader = std::make_unique<CTorvex>();
    EXPECT_EQ(reader->OpenVolumes(first.c_str()), 1);
    return reader;
}

// Reads until a Read fails, in chunks of `chunk`; every delivered byte counts.
Bytes ReadToEnd(CTorvex& reader, std::uint32_t chunk) {
    Bytes all;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        std::uint32_t got = 0;
        const int ok = reader.Read(buffer.data(), chunk, &got);
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        if (!ok || reader.AtEnd()) return all;
    }
}

TEST(VolumeSet, SingleVolumeEndAndBeyond) {
    TempDir dir;
    const Bytes data = Pattern(100);
    auto reader = OpenSet(dir, {data});
    EXPECT_EQ(reader->volumeCount, 1);
    EXPECT_EQ(reader->volumes[0].trailingSkip, 0);

    // Exactly what remains: success, and the end is flagged at once.
    Bytes buffer(100);
    EXPECT_EQ(reader->Read(buffer.data(), 100, nullptr), 1);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(reader->AtEnd(), 1);
    EXPECT_EQ(reader->Tell(), 100u);

    // Past the end of the last volume every Read fails with a report until a Seek.
    testing::internal::CaptureStdout();
    std::uint32_t got = 7;
    EXPECT_EQ(reader->Read(buffer.data(), 1, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(CheckReports(testing::internal::GetCapturedStdout()), 1);

    // A Seek to the very end is allowed; reading there meets the end without a report.
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader->Seek(100), 1);
    EXPECT_EQ(reader->AtEnd(), 0);
    got = 7;
    EXPECT_EQ(reader->Read(buffer.data(), 4, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(reader->AtEnd(), 1);
    EXPECT_EQ(CheckReports(testing::internal::GetCapturedStdout()), 0);

    // One beyond: refused with a report; the reader keeps reading from where it stood.
    ASSERT_EQ(reader->Seek(40), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader->Seek(101), 0);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CheckReports(report), 1);
    EXPECT_NE(report.find("file:torvex_volumes.cpp line:"), std::string::npos) << report;
    EXPECT_EQ(reader->Tell(), 101u);
    EXPECT_EQ(reader->AtEnd(), 0);
    EXPECT_EQ(reader->Read(buffer.data(), 2, nullptr), 1);
    EXPECT_EQ(buffer[0], data[40]);
    EXPECT_EQ(buffer[1], data[41]);
}

// A reader with a hook hands its reports to the hook alone, as name and line; a reader
// beside it without one still prints them, byte for byte as a host sees them.
TEST(VolumeSet, CheckReportsGoToTheReadersHook) {
    TempDir dir;
    auto hooked = OpenSet(dir, {Pattern(100)});
    auto plain = std::make_unique<CTorvex>();
    ASSERT_EQ(plain->ShareVolumes(*hooked), 1);
    std::vector<std::pair<std::string, int>> seen;
    hooked->checkHook.context = &seen;
    hooked->checkHook.report = [](void* context, const char* sourceName, int line) {
        static_cast<std::vector<std::pair<std::string, int>>*>(context)->emplace_back(sourceName,
                                                                                      line);
    };

    testing::internal::CaptureStdout();
    EXPECT_EQ(hooked->Seek(101), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "torvex_volumes.cpp");
    EXPECT_GT(seen[0].second, 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(plain->Seek(101), 0);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "torvex assert at file:torvex_volumes.cpp line:" + std::to_string(seen[0].second) + "\n");
    EXPECT_EQ(seen.size(), 1u);
}

TEST(VolumeSet, ReadOfMoreThanRemainsDeliversTheRest) {
    TempDir dir;
    const Bytes data = Pattern(50);
    auto reader = OpenSet(dir, {data});
    ASSERT_EQ(reader->Seek(45), 1);
    Bytes buffer(20, 0xEE);
    std::uint32_t got = 0;
    EXPECT_EQ(reader->Read(buffer.data(), 10, &got), 0);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(reader->AtEnd(), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Bytes(data.begin() + 45, data.end()));
    EXPECT_EQ(buffer[5], 0xEE);  // never more than delivered, never more than asked
}

TEST(VolumeSet, TwoVolumesBoundary) {
    TempDir dir;
    const Bytes data = Pattern(300);
    const auto volumes = mkalz::SplitVolumes(data, {120});
    const std::uint64_t s1 = volumes[0].size();
    auto reader = OpenSet(dir, volumes);
    ASSERT_EQ(reader->volumeCount, 2);
    EXPECT_EQ(reader->volumes[0].trailingSkip, 16);
    EXPECT_EQ(reader->volumes[1].leadingSkip, 8);
    EXPECT_EQ(reader->volumes[1].trailingSkip, 0);

    // A read across the boundary: first volume's last data bytes, then the second's from 8.
    ASSERT_EQ(reader->Seek(110), 1);
    Bytes buffer(20);
    EXPECT_EQ(reader->Read(buffer.data(), 20, nullptr), 1);
    EXPECT_EQ(buffer, Bytes(data.begin() + 110, data.begin() + 130));

    // A Seek onto the boundary lands in the second volume, behind its leading bytes.
    ASSERT_EQ(reader->Seek(s1 - 16), 1);
    EXPECT_EQ(reader->currentVolume, 1);
    EXPECT_EQ(reader->volumeOffset, 8u);

    // So does a Read that ends exactly there, with the end not flagged.
    ASSERT_EQ(reader->Seek(100), 1);
    EXPECT_EQ(reader->Read(buffer.data(), 20, nullptr), 1);
    EXPECT_EQ(reader->currentVolume, 1);
    EXPECT_EQ(reader->volumeOffset, 8u);
    EXPECT_EQ(reader->AtEnd(), 0);
    EXPECT_EQ(reader->Tell(), s1 - 16);
}

// The whole set read in chunks of every size, and every position reached by a Seek, give the
// archive data and nothing of the leading and trailing bytes.
TEST(VolumeSet, ChunksAndSeeksSeeOnlyArchiveData) {
    TempDir dir;
    const Bytes data = Pattern(200, 3);
    auto reader = OpenSet(dir, mkalz::SplitVolumes(data, {17, 1, 40, 5, 60}));
    ASSERT_EQ(reader->volumeCount, 6);
    for (const std::uint32_t chunk : {1u, 2u, 3u, 16u, 17u, 64u, 199u, 200u, 4096u}) {
        SCOPED_TRACE(chunk);
        ASSERT_EQ(reader->Seek(0), 1);
        EXPECT_EQ(ReadToEnd(*reader, chunk), data);
        EXPECT_EQ(reader->AtEnd(), 1);
    }
    for (std::uint64_t at = 0; at < data.size(); ++at) {
        std::uint8_t byte = 0;
        ASSERT_EQ(reader->Seek(at), 1);
        ASSERT_EQ(reader->Read(&byte, 1, nullptr), 1);
        ASSERT_EQ(byte, data[at]) << "at " << at;
    }
}

// A gap ends the set: the volume before it becomes the last, so its trailing 16 bytes are
// data now, and the later volume is not even looked at.
TEST(VolumeSet, GapEndsTheSet) {
    TempDir dir;
    const Bytes data = Pattern(90);
    auto volumes = mkalz::SplitVolumes(data, {30, 30, 30});
    const std::string first = dir.File("gap.alz");
    auto names = mkalz::WriteVolumes(first, volumes);
    ASSERT_EQ(unlink(names[2].c_str()), 0);

    CTorvex reader;
    ASSERT_EQ(reader.OpenVolumes(first.c_str()), 1);
    EXPECT_EQ(reader.volumeCount, 2);
    EXPECT_EQ(reader.volumes[1].trailingSkip, 0);
    Bytes expected(data.begin(), data.begin() + 60);
    expected.insert(expected.end(), mkalz::VOLUME_TRAILING.begin(), mkalz::VOLUME_TRAILING.end());
    EXPECT_EQ(ReadToEnd(reader, 64), expected);
    EXPECT_EQ(reader.MissingVolume(), names[2]);  // what a tool names when data runs out
}

// Windows tools write every volume's name in capitals, while the derived names ask for a
// lower-case suffix ("SET.a00" from "SET.ALZ").
TEST(VolumeSet, CapitalVolumeNamesAreFound) {
    TempDir dir;
    const Bytes data = Pattern(90);
    const std::string first = dir.File("SET.ALZ");
    const auto names = mkalz::WriteVolumes(first, mkalz::SplitVolumes(data, {30, 30}));
    for (std::size_t i = 1; i < names.size(); ++i) {
        std::string upper = names[i];
        upper[upper.size() - 3] = 'A';
        ASSERT_EQ(rename(names[i].c_str(), upper.c_str()), 0);
    }
    CTorvex reader;
    ASSERT_EQ(reader.OpenVolumes(first.c_str()), 1);
    EXPECT_EQ(reader.volumeCount, 3);
    EXPECT_EQ(ReadToEnd(reader, 64), data);
    EXPECT_EQ(reader.MissingVolume(), dir.File("SET.a02"));
}

// a00 … a99, b00 … j98: 1000 volumes, and k00 is never tried.
TEST(VolumeSet, ThousandVolumes) {
    TempDir dir;
    const Bytes data = Pattern(1000 * 2 + 5);
    const auto volumes = mkalz::SplitVolumes(data, std::vector<std::size_t>(999, 2));
    const std::string first = dir.File("big.alz");
    const auto names = mkalz::WriteVolumes(first, volumes);
    EXPECT_EQ(names[1].substr(names[1].size() - 4), ".a00");
    EXPECT_EQ(names[100].substr(names[100].size() - 4), ".a99");
    EXPECT_EQ(names[101].substr(names[101].size() - 4), ".b00");
    EXPECT_EQ(names[999].substr(names[999].size() - 4), ".j98");
    // A volume numbered 1001 would add data if it were read.
    mkalz::WriteFile(dir.File("big.j99"), Pattern(40, 9));
    mkalz::WriteFile(dir.File("big.k00"), Pattern(40, 9));

    CTorvex reader;
    ASSERT_EQ(reader.OpenVolumes(first.c_str()), 1);
    EXPECT_EQ(reader.volumeCount, 1000);
    EXPECT_EQ(reader.volumes[999].trailingSkip, 0);
    EXPECT_EQ(ReadToEnd(reader, 333), data);
}

// Volumes too small for their own leading and trailing bytes carry no data: they are stepped
// over, wherever they stand, and never make a Read deliver more than asked.
TEST(VolumeSet, VolumesWithoutData) {
    struct Case {
        const char* what;
        std::vector<Bytes> volumes;
        Bytes data;
    };
    const Bytes a = Pattern(10, 1);
    const Bytes b = Pattern(12, 2);
    auto withSkips = [](const Bytes& body, bool leading, bool trailing) {
        Bytes v = leading ? mkalz::VOLUME_LEADING : Bytes();
        v.insert(v.end(), body.begin(), body.end());
        if (trailing)
            v.insert(v.end(), mkalz::VOLUME_TRAILING.begin(), mkalz::VOLUME_TRAILING.end());
        return v;
    };
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    const std::vector<Case> cases = {
        {"small middle",
         {withSkips(a, false, true), Bytes(20, 0x42), withSkips(b, true, false)},
         ab},
        {"empty first", {Bytes(), withSkips(a, true, false)}, a},
        {"tiny first", {Bytes(9, 0x42), withSkips(a, true, true), withSkips(b, true, false)}, ab},
        {"tiny last", {withSkips(a, false, true), Bytes(5, 0x42)}, a},
        {"all empty", {Bytes(), Bytes(3, 0x42)}, Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto reader = OpenSet(dir, c.volumes);
        for (const std::uint32_t chunk : {1u, 5u, 64u}) {
            ASSERT_EQ(reader->Seek(0), 1);
            EXPECT_EQ(ReadToEnd(*reader, chunk), c.data);
        }
        EXPECT_EQ(reader->Seek(c.data.size()), 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(reader->Seek(c.data.size() + 1), 0);
        EXPECT_EQ(CheckReports(testing::internal::GetCapturedStdout()), 1);
    }
}

// A first name too short for the three-character suffix is a single volume.
TEST(VolumeSet, ShortNameIsOneVolume) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.File("").c_str()), 0);
    mkalz::WriteFile("ab", Pattern(30));
    mkalz::WriteFile("a00", Pattern(30));
    CTorvex reader;
    const int opened = reader.OpenVolumes("ab");
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(reader.volumeCount, 1);
    EXPECT_EQ(ReadToEnd(reader, 100), Pattern(30));
}

TEST(VolumeSet, OpenFailureAndClose) {
    TempDir dir;
    CTorvex reader;
    EXPECT_EQ(reader.OpenVolumes(dir.File("missing.alz").c_str()), 0);
    EXPECT_EQ(reader.volumeCount, 0);

    ASSERT_EQ(reader.OpenVolumes(dir.File("").c_str()), 0);  // a folder is no volume
    mkalz::WriteVolumes(dir.File("c.alz"), mkalz::SplitVolumes(Pattern(50), {20}));
    ASSERT_EQ(reader.OpenVolumes(dir.File("c.alz").c_str()), 1);
    std::uint8_t buffer[30];
    ASSERT_EQ(reader.Read(buffer, 30, nullptr), 1);
    reader.CloseVolumes();
    EXPECT_EQ(reader.volumeCount, 0);
    EXPECT_EQ(reader.currentVolume, -1);
    EXPECT_EQ(reader.Tell(), 0u);
    EXPECT_EQ(reader.volumeOffset, 0u);
    EXPECT_EQ(reader.volumes[0].handle, 0);
}

// Reads go through a window of the file; what callers see must be what reads straight from
// the files would give. Volumes larger than the window, chunks that straddle its end or a
// volume's end, requests larger than the window, and seeks back and forth, checked against
// the plain concatenation of the data.
TEST(VolumeSet, RandomReadsAndSeeksMatchTheData) {
    TempDir dir;
    const Bytes data = Pattern(400000, 5);
    auto reader = OpenSet(dir, mkalz::SplitVolumes(data, {150000, 70000, 3}));
    ASSERT_EQ(reader->volumeCount, 4);

    std::mt19937 random(16);
    std::uint64_t position = 0;
    bool pastEnd = false;  // a read used up the last volume and no seek followed
    std::vector<std::uint8_t> buffer(200000);
    testing::internal::CaptureStdout();
    for (int step = 0; step < 3000; ++step) {
        if (random() % 3 == 0) {
            position = random() % (data.size() + 1);
            ASSERT_EQ(reader->Seek(position), 1);
            pastEnd = false;
        }
        const std::uint32_t sizes[] = {1, 13, 4096, 5000, 8192, 65535, 65536, 131072};
        const std::uint32_t count = sizes[random() % 8] + random() % 3;
        std::uint32_t got = 12345;
        const int ok = reader->Read(buffer.data(), count, &got);
        SCOPED_TRACE(testing::Message()
                     << "step " << step << " at " << position << " count " << count);
        const std::uint64_t left = pastEnd ? 0 : data.size() - position;
        const std::uint32_t expected = left < count ? static_cast<std::uint32_t>(left) : count;
        ASSERT_EQ(got, expected);
        ASSERT_EQ(ok, expected == count && !pastEnd ? 1 : 0);
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, data.begin() + position));
        position += got;
        ASSERT_EQ(reader->Tell(), position);
        ASSERT_EQ(reader->AtEnd(), position == data.size() ? 1 : 0);
        if (got > 0 && position == data.size()) pastEnd = true;
    }
    testing::internal::GetCapturedStdout();
}

// A file that shrank after it was opened fails the read that reaches past its new end, with
// the check report, just as an unbuffered short read does; nothing is delivered from it.
TEST(VolumeSet, FileShorterThanAtOpenFailsTheRead) {
    TempDir dir;
    const Bytes data = Pattern(200000, 1);
    auto reader = OpenSet(dir, {data});
    std::vector<std::uint8_t> buffer(20000);
    ASSERT_EQ(reader->Read(buffer.data(), 10, nullptr), 1);
    ASSERT_EQ(truncate(dir.File("set.alz").c_str(), 100000), 0);

    testing::internal::CaptureStdout();
    ASSERT_EQ(reader->Seek(90000), 1);
    std::uint32_t got = 1;
    EXPECT_EQ(reader->Read(buffer.data(), 20000, &got), 0);
    EXPECT_EQ(CheckReports(testing::internal::GetCapturedStdout()), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(reader->Tell(), 90000u);
    EXPECT_EQ(reader->AtEnd(), 0);
}

// A reader on another thread reads the same set through the owner's handles: no file is opened
// again, both read at once without disturbing each other, and the sharer leaves the owner's
// handles open when it goes.
TEST(VolumeSet, SharedVolumesReadInParallel) {
    TempDir dir;
    const Bytes data = Pattern(300000, 2);
    auto owner = OpenSet(dir, mkalz::SplitVolumes(data, {100000, 100000}));
    {
        CTorvex sharer;
        ASSERT_EQ(sharer.ShareVolumes(*owner), 1);
        EXPECT_EQ(sharer.volumeCount, 3);
        EXPECT_EQ(sharer.volumes[2].handle, owner->volumes[2].handle);
        Bytes fromSharer;
        std::thread other([&] {
            for (int round = 0; round < 4; ++round) {
                sharer.Seek(0);
                fromSharer = ReadToEnd(sharer, 777);
            }
        });
        for (int round = 0; round < 4; ++round) {
            ASSERT_EQ(owner->Seek(0), 1);
            EXPECT_EQ(ReadToEnd(*owner, 5000), data);
        }
        other.join();
        EXPECT_EQ(fromSharer, data);
    }
    ASSERT_EQ(owner->Seek(123456), 1);
    std::uint8_t byte = 0;
    ASSERT_EQ(owner->Read(&byte, 1, nullptr), 1);
    EXPECT_EQ(byte, data[123456]);

    CTorvex nothingOpen;
    CTorvex sharer;
    EXPECT_EQ(sharer.ShareVolumes(nothingOpen), 0);
}

}  // namespace

// A volume larger than 4 GiB, read through the platform layer and the reader on every build:
// sizes and offsets keep their high 32 bits, and an entry whose data lies past the 4 GiB mark
// lists and extracts with its CRC.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "large_archive.h"
#include "platform_file.h"
#include "torvex.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t FOUR_GIB = 0x100000000ull;

class LargeVolume : public testing::Test {
  protected:
    void SetUp() override {
        // Test processes run side by side, and their addresses repeat: the name must not.
        folder_ = fs::temp_directory_path() /
                  ("quill_large_" +
                   std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "_" + std::to_string(std::random_device()()));
        ASSERT_TRUE(fs::create_directories(folder_));
        path_ = (folder_ / "large.alz").string();
        size_ = WriteLargeSparseArchive(path_);
        ASSERT_GT(size_, FOUR_GIB + 16) << "could not write " << path_;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    std::string path_;
    std::uint64_t size_ = 0;
};

TEST_F(LargeVolume, PlatformSizeAndSeekKeepTheHighHalf) {
    const PlatformHandle handle = PlatformOpenRead(path_.c_str());
    ASSERT_NE(handle, PLATFORM_NO_HANDLE);
    EXPECT_EQ(PlatformFileSize(handle), size_);

    // The last four bytes are the end record; a seek cut to 32 bits would land in the hole.
    char end[4] = {};
    std::uint32_t delivered = 0;
    ASSERT_TRUE(PlatformSeek(handle, size_ - 4));
    EXPECT_EQ(PlatformRead(handle, end, 4, &delivered), PlatformReadResult::OK);
    EXPECT_EQ(delivered, 4u);
    EXPECT_EQ(std::string(end, 4), std::string("CLZ\x02", 4));
    PlatformClose(handle);
}

TEST_F(LargeVolume, LowHalfOfAllOnesIsASizeAndAPositionNotAFailure) {
    // Win32 reports failure of both calls as a low half of all ones, which is also a valid
    // answer here: only the last error tells them apart.
    const std::string path = (folder_ / "ones.bin").string();
    const std::uint64_t last = 0x1FFFFFFFEull;
    ASSERT_TRUE(WriteSparseFile(path, {{last, "!"}}));
    const PlatformHandle handle = PlatformOpenRead(path.c_str());
    ASSERT_NE(handle, PLATFORM_NO_HANDLE);
    EXPECT_EQ(PlatformFileSize(handle), last + 1);
    char byte = 0;
    std::uint32_t delivered = 0;
    ASSERT_TRUE(PlatformSeek(handle, last));
    EXPECT_EQ(PlatformRead(handle, &byte, 1, &delivered), PlatformReadResult::OK);
    EXPECT_EQ(byte, '!');
    ASSERT_TRUE(PlatformSeek(handle, 0xFFFFFFFFull));  // the low half of all ones itself
    PlatformClose(handle);
}

TEST_F(LargeVolume, ReaderListsAndExtractsAnEntryPastFourGiB) {
    CTorvex reader;
    ASSERT_EQ(reader.Open(path_.c_str()), 1) << "lastError " << reader.lastError;
    ASSERT_EQ(reader.entries.count, 2);
    EntryRecord& first = reader.entries.items[0];
    EntryRecord& second = reader.entries.items[1];
    EXPECT_STREQ(first.name, LARGE_FIRST_NAME);
    EXPECT_EQ(first.uncompressedSize, LARGE_FIRST_SIZE);
    EXPECT_STREQ(second.name, LARGE_SECOND_NAME);
    EXPECT_GT(second.dataPosition, FOUR_GIB);

    std::vector<char> buffer(std::strlen(LARGE_SECOND_TEXT));
    reader.SelectEntry(&second);
    ASSERT_EQ(reader.ExtractToMemory(buffer.data(), static_cast<std::uint32_t>(buffer.size())), 1)
        << "lastError " << reader.lastError;
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), LARGE_SECOND_TEXT);
}

}  // namespace

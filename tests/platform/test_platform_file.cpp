// The file door: the few promises the volume set builds on. A short count means the end of the
// file, a seek is absolute, and only regular files open.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform_file.h"
#include "platform_file_lookup.h"

namespace {

namespace fs = std::filesystem;

class PlatformFile : public testing::Test {
  protected:
    void SetUp() override {
        // Named by the test and a random number: each test is a process of its own, and under
        // qemu-i386, which places the heap alike in every process, the fixture's address was
        // the same in tests that ran side by side and removed each other's file.
        folder = fs::temp_directory_path() /
                 ("quill_platform_" +
                  std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                  std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        path = (folder / "file.bin").string();
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 1000; ++i)
            out.put(static_cast<char>(i * 13));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::string path;
};

TEST_F(PlatformFile, SizeReadSeekClose) {
    const PlatformHandle handle = PlatformOpenRead(path.c_str());
    ASSERT_NE(handle, PLATFORM_NO_HANDLE);
    EXPECT_EQ(PlatformFileSize(handle), 1000u);

    std::vector<std::uint8_t> buffer(300);
    std::uint32_t delivered = 0;
    ASSERT_TRUE(PlatformSeek(handle, 990));
    EXPECT_EQ(PlatformRead(handle, buffer.data(), 300, &delivered), PlatformReadResult::OK);
    EXPECT_EQ(delivered, 10u);  // short only because the file ended
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(990 * 13));

    ASSERT_TRUE(PlatformSeek(handle, 3));
    EXPECT_EQ(PlatformRead(handle, buffer.data(), 2, &delivered), PlatformReadResult::OK);
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(buffer[0], 39);
    EXPECT_EQ(buffer[1], 52);

    // At or past the end a read delivers nothing; whether the OS calls that a failure differs.
    ASSERT_TRUE(PlatformSeek(handle, 5000));
    const PlatformReadResult past = PlatformRead(handle, buffer.data(), 4, &delivered);
    EXPECT_NE(past, PlatformReadResult::FAILED);
    EXPECT_EQ(delivered, 0u);
    PlatformClose(handle);
}

// Positional reads do not depend on the file pointer, and the end reads as a short count.
TEST_F(PlatformFile, ReadAtIgnoresTheFilePointer) {
    const PlatformHandle handle = PlatformOpenRead(path.c_str());
    ASSERT_NE(handle, PLATFORM_NO_HANDLE);
    std::vector<std::uint8_t> buffer(300);
    std::uint32_t delivered = 0;
    ASSERT_TRUE(PlatformSeek(handle, 3));

    EXPECT_EQ(PlatformReadAt(handle, 990, buffer.data(), 300, &delivered), PlatformReadResult::OK);
    EXPECT_EQ(delivered, 10u);
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(990 * 13));
    EXPECT_EQ(PlatformReadAt(handle, 1000, buffer.data(), 4, &delivered), PlatformReadResult::OK);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(PlatformReadAt(handle, 1ull << 40, buffer.data(), 4, &delivered),
              PlatformReadResult::OK);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(PlatformReadAt(handle, 3, buffer.data(), 2, &delivered), PlatformReadResult::OK);
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(buffer[0], 39);
    EXPECT_EQ(buffer[1], 52);
    PlatformClose(handle);
}

TEST_F(PlatformFile, OnlyExistingRegularFilesOpen) {
    EXPECT_EQ(PlatformOpenRead((folder / "missing.bin").string().c_str()), PLATFORM_NO_HANDLE);
    EXPECT_EQ(PlatformOpenRead(folder.string().c_str()), PLATFORM_NO_HANDLE);
    PlatformClose(PLATFORM_NO_HANDLE);  // harmless
}

#ifndef _WIN32
// A FIFO in a volume's place is refused at once, not waited on until a writer comes. Should the
// open block, a writer is let in after a while so that the test fails instead of hanging.
TEST_F(PlatformFile, AFifoIsRefusedWithoutWaiting) {
    const std::string fifo = (folder / "set.a00").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::promise<PlatformHandle> opened;
    std::future<PlatformHandle> result = opened.get_future();
    std::thread opener([&] { opened.set_value(PlatformOpenRead(fifo.c_str())); });
    const bool returned = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    opener.join();
    EXPECT_TRUE(returned) << "the open waited for a writer";
    EXPECT_EQ(result.get(), PLATFORM_NO_HANDLE);
    EXPECT_EQ(PlatformOpenFailureReason(fifo.c_str()), "Not a regular file");
}
#endif

// Later volumes written in capitals must be found from a derived lower-case name, and a file
// that won't open must say why.
TEST_F(PlatformFile, CaseVariantsAndReasons) {
    const std::string upper = (folder / "FILE.BIN").string();
    std::string found;
    if (PlatformFindIgnoringCase(upper.c_str(), &found)) {
        EXPECT_EQ(found, path);
    } else {
        // Where names ignore case the plain open finds the file by itself.
        const PlatformHandle handle = PlatformOpenRead(upper.c_str());
        EXPECT_NE(handle, PLATFORM_NO_HANDLE);
        PlatformClose(handle);
    }
    EXPECT_FALSE(PlatformFindIgnoringCase((folder / "FILE.BIM").string().c_str(), &found));

    EXPECT_EQ(PlatformOpenFailureReason(path.c_str()), "");
    EXPECT_NE(PlatformOpenFailureReason((folder / "missing.bin").string().c_str()), "");
    EXPECT_EQ(PlatformOpenFailureReason(folder.string().c_str()), "Is a directory");
}

}  // namespace

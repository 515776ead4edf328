// Writing into the extraction folder directly: what the command-level tests cannot time, such as
// a name taken or a link planted after a file was started or a folder was already opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "quill_output.h"

namespace {

namespace fs = std::filesystem;

class QuillOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quill-output-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        scratch_ = pattern;
        out_ = scratch_ + "/out";
        outside_ = scratch_ + "/outside";
        fs::create_directory(out_);
        fs::create_directory(outside_);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string scratch_;
    std::string out_;
    std::string outside_;
};

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void WriteText(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Whatever takes the final name while the file is being written: without replace it wins and
// the new file is gone; with replace the new file takes the name itself, never a link's target.
TEST_F(QuillOutput, NameTakenWhileWritingDecidesByReplace) {
    struct Case {
        const char* what;
        std::function<void(const std::string& finalPath)> plant;  // null: the name stays free
        bool replace;
        OutputFile::CommitResult result;
        const char* content;  // at the final name afterwards; null: not a plain file
    };
    const std::string target = outside_ + "/target";
    const auto file = [](const std::string& at) { Put(at, "old"); };
    const auto link = [&](const std::string& at) {
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
    };
    const auto folder = [](const std::string& at) { fs::create_directory(at); };
    const Case cases[] = {
        {"free", nullptr, false, OutputFile::COMMITTED, "new"},
        {"free, replace", nullptr, true, OutputFile::COMMITTED, "new"},
        {"file", file, false, OutputFile::EXISTS, "old"},
        {"file, replace", file, true, OutputFile::COMMITTED, "new"},
        {"link", link, false, OutputFile::EXISTS, nullptr},
        {"link, replace", link, true, OutputFile::COMMITTED, "new"},
        {"folder", folder, false, OutputFile::EXISTS, nullptr},
    };
    OutputFolder root;
    std::string error;
    ASSERT_TRUE(root.Open(out_, &error)) << error;
    for (const Case& c : cases) {
        const std::string finalPath = out_ + "/name.txt";
        fs::remove_all(finalPath);
        OutputFile output;
        ASSERT_TRUE(output.Create(root.OpenFolder({}, 0, &error), "name.txt", c.replace, &error))
            << c.what << error;
        WriteText(output.Fd(), "new");
        if (c.plant) c.plant(finalPath);
        EXPECT_EQ(output.Commit(true, 1000000000, &error), c.result) << c.what << error;
        if (c.content != nullptr) {
            struct stat info;
            ASSERT_EQ(lstat(finalPath.c_str(), &info), 0) << c.what;
            EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
            EXPECT_EQ(Content(finalPath), c.content) << c.what;
            if (c.result == OutputFile::COMMITTED) {
                EXPECT_EQ(info.st_mtime, 1000000000) << c.what;
            }
        }
        EXPECT_EQ(Names(out_), std::vector<std::string>{"name.txt"}) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.what;
    }
}

// Until Commit nobody sees the file under any name, and a file that is given up leaves nothing.
TEST_F(QuillOutput, UnfinishedFileIsNeverSeen) {
    OutputFolder root;
    std::string error;
    ASSERT_TRUE(root.Open(out_, &error)) << error;
    for (const bool commit : {false, true}) {
        fs::remove_all(out_ + "/done.txt");
        OutputFile output;
        ASSERT_TRUE(output.Create(root.OpenFolder({}, 0, &error), "done.txt", false, &error))
            << error;
        WriteText(output.Fd(), "part");
        EXPECT_EQ(Names(out_), std::vector<std::string>{}) << commit;
        if (commit) {
            EXPECT_EQ(output.Commit(false, 0, &error), OutputFile::COMMITTED) << error;
            EXPECT_EQ(Content(out_ + "/done.txt"), "part");
        } else {
            output.Discard();
            EXPECT_EQ(Names(out_), std::vector<std::string>{});
        }
    }
}

// An opened folder stays the folder that was checked: a link put in its place afterwards is not
// followed by the files still to come, and a new walk refuses the link. Only a folder this run
// made counts as made here.
TEST_F(QuillOutput, OpenedFolderOutlivesALinkPutInItsPlace) {
    OutputFolder root;
    std::string error;
    ASSERT_TRUE(root.Open(out_, &error)) << error;
    const std::vector<std::string> path = {"a", "b"};
    const OpenedFolder first = root.OpenFolder(path, 2, &error);
    ASSERT_GE(first.Fd(), 0) << error;
    EXPECT_TRUE(first.madeHere);

    fs::rename(out_ + "/a", scratch_ + "/moved");
    fs::create_directory(outside_ + "/b");
    ASSERT_EQ(symlink(outside_.c_str(), (out_ + "/a").c_str()), 0);

    const OpenedFolder again = root.OpenFolder(path, 2, &error);
    ASSERT_GE(again.Fd(), 0) << error;
    OutputFile output;
    ASSERT_TRUE(output.Create(again, "f.txt", false, &error)) << error;
    WriteText(output.Fd(), "x");
    EXPECT_EQ(output.Commit(false, 0, &error), OutputFile::COMMITTED) << error;
    EXPECT_EQ(Content(scratch_ + "/moved/b/f.txt"), "x");
    EXPECT_EQ(Names(outside_ + "/b"), std::vector<std::string>{});

    OutputFolder fresh;
    ASSERT_TRUE(fresh.Open(out_, &error)) << error;
    EXPECT_LT(fresh.OpenFolder(path, 2, &error).Fd(), 0);
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    fs::create_directory(out_ + "/kept");
    const OpenedFolder existing = fresh.OpenFolder({"kept"}, 1, &error);
    ASSERT_GE(existing.Fd(), 0) << error;
    EXPECT_FALSE(existing.madeHere);
}

}  // namespace

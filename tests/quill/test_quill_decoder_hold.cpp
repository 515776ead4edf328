// A command that sets up the archive's handle for its run (the threads of -j) must leave it
// usable on every way out: the next extraction on it must still decode soundly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "mkalz.h"
#include "quill_commands.h"
#include "quill_runner.h"
#include "quill_stdout.h"
#include "quill_workers.h"

namespace {

class DecoderHold : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = scratch_ / "a.alz";
        mkalz::WriteFile(path, mkalz::MakeArchive({mkalz::TextEntry("a.txt", "first\n", 1),
                                                   mkalz::TextEntry("b.txt", "second\n", 2)}));
        ArchiveSettings settings;
        settings.charset = "raw";
        ASSERT_TRUE(OpenArchive(path, settings, &archive_, &status_));
        options_.jobs = 1;
    }

    CommandContext Context() {
        return CommandContext{options_, archive_, SelectItems(&archive_, {}, &status_), passwords_,
                              status_};
    }

    ScratchFolder scratch_;
    OpenedArchive archive_;
    ExitStatus status_;
    QuillOptions options_;
    PasswordSource passwords_{false, ""};
};

// `p` stops at the first entry when standard output is full.
TEST_F(DecoderHold, PrintLeavesTheReaderOnAFailedWrite) {
    CommandContext context = Context();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, STDOUT_FILENO);
    RunPrint(&context);
    dup2(saved, STDOUT_FILENO);
    close(full);
    close(saved);
    ASSERT_TRUE(StdoutFailed());  // the early way out was taken
    for (std::size_t index = 0; index < archive_.items.size(); ++index)
        EXPECT_EQ(qm_extract(archive_.handle.get(), index, nullptr, nullptr), QM_OK) << index;
}

// One job decodes in order on the archive's own reader; the work may throw (memory).
TEST_F(DecoderHold, OneJobLeavesTheReaderWhenWorkThrows) {
    CommandContext context = Context();
    Progress progress(false, 0);
    EXPECT_THROW(RunEntries(&context, &progress, {},
                            [](const EntryJob&) { throw std::runtime_error("out of memory"); }),
                 std::runtime_error);
    for (std::size_t index = 0; index < archive_.items.size(); ++index)
        EXPECT_EQ(qm_extract(archive_.handle.get(), index, nullptr, nullptr), QM_OK) << index;
}

}  // namespace

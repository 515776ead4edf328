// The block decoder a command plugs into its reader is a local of the command's: on every way
// out the reader must be left without it, or the next extraction would run through a dead
// object.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "mkalz.h"
#include "quill_commands.h"
#include "engine_names.h"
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
        ASSERT_TRUE(names_.Open("raw"));
        ASSERT_TRUE(OpenArchive(path, names_, &archive_, &status_));
        options_.jobs = 1;
    }

    CommandContext Context() {
        return CommandContext{options_, archive_, SelectItems(&archive_, {}, &status_), passwords_,
                              status_};
    }

    ScratchFolder scratch_;
    NameConverter names_;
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
    EXPECT_EQ(archive_.reader->blockDecoder, nullptr);
}

// One job decodes in order on the archive's own reader; the work may throw (memory).
TEST_F(DecoderHold, OneJobLeavesTheReaderWhenWorkThrows) {
    CommandContext context = Context();
    Progress progress(false, 0);
    EXPECT_THROW(RunEntries(&context, &progress, {},
                            [](const EntryJob&) { throw std::runtime_error("out of memory"); }),
                 std::runtime_error);
    EXPECT_EQ(archive_.reader->blockDecoder, nullptr);
}

}  // namespace

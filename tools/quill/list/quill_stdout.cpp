#include "quill_stdout.h"

#include "quill_text.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int NO_FAILURE = -1;
std::atomic<int> firstError{NO_FAILURE};

}  // namespace

void NoteStdoutFailure(int error) {
    int expected = NO_FAILURE;
    firstError.compare_exchange_strong(expected, error);
}

bool StdoutFailed() {
    return firstError.load() != NO_FAILURE;
}

bool FinishStdout() {
    errno = 0;
    // stdio keeps the error of a write that failed inside an earlier call; errno still holds
    // its reason unless something else failed since.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteStdoutFailure(WriteFailureErrno());
    const int error = firstError.load();
    if (error == NO_FAILURE) return true;
    if (error != EPIPE) {
        PrintText(stderr, "quill: standard output: write failed%s%s\n", error != 0 ? ": " : "",
                  error != 0 ? std::strerror(error) : "");
    }
    return false;
}

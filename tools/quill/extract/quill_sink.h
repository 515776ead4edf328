// Where decoded bytes go: a file being extracted, standard output for `p`, or nowhere for `t`.
// Bytes are written as the reader hands them over, so memory use does not grow with the
// entry; a write failure (disk full, closed pipe) stops the extraction through the library.
#pragma once

#include <cstdint>
#include <string>

#include "quill_progress.h"

class FdSink {
  public:
    // fd < 0 discards the bytes (test only).
    FdSink(int fd, Progress* progress) : fd_(fd), progress_(progress) {}

    bool Write(const std::uint8_t* data, std::size_t length);
    // In the library's qm_write_fn form, `user` the sink.
    static int WriteTo(void* user, const void* data, std::size_t length);

    bool Failed() const { return failed_; }
    // The OS's reason for the failed write.
    std::string FailureReason() const;
    int FailureErrno() const { return errno_; }
    std::uint64_t Written() const { return written_; }

  private:
    int fd_;
    Progress* progress_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
    int errno_ = 0;
};

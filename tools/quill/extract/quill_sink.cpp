#include "quill_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quill_stdout.h"

bool FdSink::Write(const std::uint8_t* data, std::uint32_t length) {
    if (fd_ >= 0) {
        std::uint32_t done = 0;
        while (done < length) {
            const ssize_t n = write(fd_, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                errno_ = n < 0 ? WriteFailureErrno() : EIO;
                failed_ = true;
                return false;
            }
            done += static_cast<std::uint32_t>(n);
        }
    }
    written_ += length;
    if (progress_ != nullptr) progress_->Add(length);
    return true;
}

std::string FdSink::FailureReason() const {
    return std::strerror(errno_);
}

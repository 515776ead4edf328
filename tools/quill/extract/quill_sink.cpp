/*
 * Pushes decoded blocks to a descriptor until each is wholly written, turning a failure into a
 * non-zero callback result and a stored errno.
 */
#include "quill_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quill_stdout.h"

int FdSink::WriteTo(void* user, const void* data, std::size_t length) {
    return static_cast<FdSink*>(user)->Write(static_cast<const std::uint8_t*>(data), length) ? 0
                                                                                             : 1;
}

bool FdSink::Write(const std::uint8_t* data, std::size_t length) {
    if (fd_ >= 0) {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = write(fd_, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A zero return sets no errno, so EIO gives FailureReason an error to name.
                errno_ = n < 0 ? WriteFailureErrno() : EIO;
                failed_ = true;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Discarded blocks count too; one that fails part-way adds nothing.
    written_ += length;
    if (progress_ != nullptr) progress_->Add(length);
    return true;
}

std::string FdSink::FailureReason() const {
    return std::strerror(errno_);
}

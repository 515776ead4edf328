// Text on POSIX systems: the bytes go as they are; a terminal reads UTF-8 like a pipe.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "quill_stdout.h"
#include "quill_text.h"

bool PutText(std::FILE* stream, const std::string& text) {
    return std::fputs(text.c_str(), stream) >= 0;
}

int PrintText(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = std::vfprintf(stream, format, arguments);
    va_end(arguments);
    return result;
}

bool WriteTextNow(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PrepareStandardStreams() {}

int WriteFailureErrno() {
    return errno;
}

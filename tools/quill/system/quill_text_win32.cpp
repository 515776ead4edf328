// Text on Windows: a console is written through its own UTF-16 call, since it shows 8-bit text
// in its code page and not in UTF-8; pipes and files get the UTF-8 bytes in binary mode.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <vector>

#include "quill_stdout.h"
#include "quill_text.h"
#include "quill_wide_text_win32.h"

namespace {

// The console behind a descriptor, or null when it is a pipe, a file or nothing.
HANDLE ConsoleOf(int fd) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so its failure is what tells a pipe or a
    // file apart; the mode itself is not used.
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

bool WriteConsoleText(HANDLE console, const std::string& text) {
    const std::wstring wide = Utf16FromUtf8(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        // At most 16384 UTF-16 units go in one call, so 40000 go as 16384, 16384 and 7232.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
        // A call that succeeds but writes nothing counts as failure, or the loop would never end.
        if (!WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

bool PutText(std::FILE* stream, const std::string& text) {
    const HANDLE console = ConsoleOf(_fileno(stream));
    if (console == nullptr) return std::fputs(text.c_str(), stream) >= 0;
    // The console call bypasses the stream's buffer, so earlier text still held there has to go
    // out first to keep the order.
    std::fflush(stream);
    return WriteConsoleText(console, text);
}

int PrintText(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const HANDLE console = ConsoleOf(_fileno(stream));
    int result;
    if (console == nullptr) {
        result = std::vfprintf(stream, format, arguments);
    } else {
        va_list again;
        // Measuring uses up the argument list, so the formatting pass needs its own copy.
        va_copy(again, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, arguments);
        // The extra byte holds the terminator. A negative length, from a failed format, leaves an
        // empty text and is still returned as the result.
        std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        va_end(again);
        std::fflush(stream);
        result = WriteConsoleText(console, text.data()) ? length : -1;
    }
    va_end(arguments);
    return result;
}

// Goes around stdio, so text still buffered in a FILE on the same descriptor comes out after this.
bool WriteTextNow(int fd, const std::string& text) {
    const HANDLE console = ConsoleOf(fd);
    if (console != nullptr) return WriteConsoleText(console, text);
    std::size_t done = 0;
    while (done < text.size()) {
        const int n =
            _write(fd, text.data() + done,
                   static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 65536)));
        if (n <= 0) return false;
        // _write may take less than it was given, so the next round starts after the bytes it
        // accepted.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PrepareStandardStreams() {
    // In text mode the runtime would turn each "\n" into "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Call this straight after the failed write, before another runtime call changes errno or
// _doserrno. A pipe whose reader has gone shows up as EINVAL, and only the system code tells it
// from a real bad argument.
int WriteFailureErrno() {
    if (errno == EINVAL && (_doserrno == ERROR_NO_DATA || _doserrno == ERROR_PIPE_NOT_CONNECTED)) {
        return EPIPE;
    }
    return errno;
}

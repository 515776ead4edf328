// Windows reads "-" only: a named pipe has a name of its own (\\.\pipe\...) that users of
// quill.exe do not meet, and every other name is a file the library opens.
#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdio>

#include "quill_stream_system.h"

bool NamesAStream(const std::string& path) {
    return path == "-";
}

bool OpenStream(const std::string&, int* fd, std::string* error) {
    *fd = _fileno(stdin);
    if (_isatty(*fd)) {
        // What is typed there is no archive, and quill would wait for it without a word.
        *error = "it is a console; pipe the archive in (type a.alz | quill l -)";
        return false;
    }
    // Text mode would turn the archive's CR LF pairs into LF and stop at its first ^Z.
    _setmode(*fd, _O_BINARY);
    return true;
}

std::int64_t ReadStream(int fd, void* buffer, std::size_t length) {
    const unsigned count = length > INT_MAX ? INT_MAX : static_cast<unsigned>(length);
    return _read(fd, buffer, count);
}

// The archive named on the command line as a stream: "-" for standard input, or a file that
// cannot be seeked (quill_stream_*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether `path` is to be read as a stream: "-", and on systems that have them a FIFO, a pipe
// (/dev/stdin, <(...)), a character device or a socket. A regular file, a folder or a name that
// names nothing is left to the library, which opens files by name.
bool NamesAStream(const std::string& path);

// Opens what NamesAStream accepted: *fd for ReadStream (standard input itself for "-", in
// binary mode where the system has another). False with the system's reason in *error.
bool OpenStream(const std::string& path, int* fd, std::string* error);

// Up to `length` bytes from the stream: the count, 0 at its end, -1 on failure.
std::int64_t ReadStream(int fd, void* buffer, std::size_t length);

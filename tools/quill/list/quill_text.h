// Text for the user on standard output and error. quill's text is UTF-8 throughout; a pipe or
// a file gets those bytes as they are, and on Windows a console gets them as UTF-16 through
// the console's own call, since a console shows 8-bit text in its code page, not in UTF-8.
#pragma once

#include <cstdio>
#include <string>

// Like fputs (buffered); on a Windows console the stream is flushed and the text shown at
// once. False when the write failed.
bool PutText(std::FILE* stream, const std::string& text);

// The whole text on a descriptor, unbuffered. False when it could not be written whole.
bool WriteTextNow(int fd, const std::string& text);

// Like fprintf, with PutText's care for a Windows console. A negative result on failure.
int PrintText(std::FILE* stream, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// In main, first: on Windows standard output and error carry bytes as they are (no "\r\n"
// for "\n", the data of `p` unchanged).
void PrepareStandardStreams();

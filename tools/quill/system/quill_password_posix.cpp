// The password's system side on POSIX systems: the terminal through termios, the charset
// through iconv from the locale's.
#include <iconv.h>
#include <langinfo.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "quill_interrupts_posix.h"
#include "quill_password_system.h"
#include "quill_text.h"

bool ReadPasswordVariable(std::string* password) {
    const char* fromEnvironment = std::getenv("QUILL_PASSWORD");
    if (fromEnvironment == nullptr) return false;
    *password = fromEnvironment;
    return true;
}

bool HasPromptTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool ReadWithoutEcho(const std::string& prompt, std::size_t limit, std::string* password) {
    struct termios savedTerminal;
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
    // Echo must come back even when the user interrupts the prompt.
    SetTerminalToRestore(&savedTerminal);
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);

    WriteTextNow(STDERR_FILENO, prompt);
    bool complete = false;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            complete = true;
            break;
        }
        if (password->size() + 1 < limit) password->push_back(c);
    }
    c = 0;

    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    SetTerminalToRestore(nullptr);
    if (!complete) WriteTextNow(STDERR_FILENO, "\n");
    return complete;
}

void ConvertPassword(const std::string& charset, const std::string& password,
                     std::string* converted) {
    const iconv_t converter = iconv_open(charset.c_str(), nl_langinfo(CODESET));
    if (converter == reinterpret_cast<iconv_t>(-1)) return;
    char out[CONVERTED_PASSWORD_ROOM];
    char* in = const_cast<char*>(password.data());  // iconv only reads it
    std::size_t inLeft = password.size();
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    // A password the archive's charset can't hold has no converted form: as typed it is.
    const bool whole =
        iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
        iconv(converter, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    if (whole) converted->assign(out, static_cast<std::size_t>(outPtr - out));
    WipeBytes(out, sizeof out);
}

void WipeBytes(void* bytes, std::size_t size) {
    explicit_bzero(bytes, size);
}

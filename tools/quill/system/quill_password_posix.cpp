// The password's system side on POSIX systems: the environment, the terminal through termios.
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

void WipeBytes(void* bytes, std::size_t size) {
    explicit_bzero(bytes, size);
}

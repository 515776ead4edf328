// The password's system side on POSIX systems: the environment, the terminal through termios.
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quill_interrupts_posix.h"
#include "quill_password_system.h"
#include "quill_text.h"

bool ReadPasswordVariable(std::string* password) {
    const char* fromEnvironment = std::getenv("QUILL_PASSWORD");
    // Set but empty is how a script clears a variable it can't unset: no password.
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') return false;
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

int OpenPasswordFile(const std::string& path, std::string* reason) {
    // Not blocking, so that a FIFO without a writer is an empty file rather than a wait.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ReadPasswordByte(int fd, char* c) {
    for (;;) {
        const ssize_t got = read(fd, c, 1);
        if (got >= 0 || errno != EINTR) return got == 1;
    }
}

void ClosePasswordFile(int fd) {
    close(fd);
}

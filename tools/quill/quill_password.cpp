#include "quill_password.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "quill_interrupts.h"

namespace {

constexpr std::size_t MAX_PASSWORD = 1024;
const char PASSWORD_VARIABLE[] = "QUILL_PASSWORD";

void WriteError(const std::string& text) {
    std::fflush(stderr);
    const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

}  // namespace

void WipeString(std::string* text) {
    if (!text->empty()) explicit_bzero(&(*text)[0], text->size());
    text->clear();
}

PasswordSource::PasswordSource(bool hasCommandLine, const std::string& commandLine) {
    password_.reserve(MAX_PASSWORD);
    if (hasCommandLine) {
        password_ = commandLine;
        has_ = true;
        return;
    }
    if (const char* fromEnvironment = std::getenv(PASSWORD_VARIABLE)) {
        password_ = fromEnvironment;
        has_ = true;
    }
}

PasswordSource::~PasswordSource() {
    Wipe();
}

void PasswordSource::Wipe() {
    WipeString(&password_);
    has_ = false;
}

bool PasswordSource::Prompt(const std::string& entryName, bool again) {
    if (!isatty(STDIN_FILENO)) return false;
    Wipe();
    struct termios savedTerminal;
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
    // Echo must come back even when the user interrupts the prompt.
    SetTerminalToRestore(&savedTerminal);
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);

    WriteError(std::string(again ? "Wrong password. " : "") + "Password for " + entryName + ": ");
    bool complete = false;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            complete = true;
            break;
        }
        if (password_.size() < MAX_PASSWORD - 1) password_.push_back(c);
    }
    c = 0;

    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    SetTerminalToRestore(nullptr);
    if (!complete) {
        WriteError("\n");
        Wipe();
        return false;
    }
    has_ = true;
    fromPrompt_ = true;
    return true;
}

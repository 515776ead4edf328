#include "quill_password.h"

#include <iconv.h>
#include <langinfo.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "quill_interrupts.h"

namespace {

constexpr std::size_t MAX_PASSWORD = 1024;
// One byte of the typed password never becomes more than four in another charset.
constexpr std::size_t CONVERTED_ROOM = 4 * MAX_PASSWORD;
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

PasswordSource::PasswordSource(bool hasCommandLine, const std::string& commandLine,
                               const std::string& archiveCharset)
    : charset_(archiveCharset) {
    password_.reserve(MAX_PASSWORD);
    converted_.reserve(CONVERTED_ROOM);
    if (hasCommandLine) {
        password_ = commandLine;
        has_ = true;
    } else if (const char* fromEnvironment = std::getenv(PASSWORD_VARIABLE)) {
        password_ = fromEnvironment;
        has_ = true;
    }
    if (has_) ConvertForArchive();
}

std::vector<const char*> PasswordSource::Forms() const {
    std::vector<const char*> forms;
    if (!has_) return forms;
    if (!converted_.empty()) forms.push_back(converted_.c_str());
    forms.push_back(password_.c_str());
    return forms;
}

void PasswordSource::ConvertForArchive() {
    WipeString(&converted_);
    if (charset_ == "raw" || password_.empty() || password_.size() >= MAX_PASSWORD) return;
    const iconv_t converter = iconv_open(charset_.c_str(), nl_langinfo(CODESET));
    if (converter == reinterpret_cast<iconv_t>(-1)) return;
    char out[CONVERTED_ROOM];
    char* in = &password_[0];
    std::size_t inLeft = password_.size();
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    // A password the archive's charset can't hold has no converted form: as typed it is.
    const bool whole =
        iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
        iconv(converter, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    const std::size_t length = static_cast<std::size_t>(outPtr - out);
    if (whole && (length != password_.size() || password_.compare(0, length, out, length) != 0)) {
        converted_.assign(out, length);
    }
    explicit_bzero(out, sizeof out);
}

PasswordSource::~PasswordSource() {
    Wipe();
}

void PasswordSource::Wipe() {
    WipeString(&password_);
    WipeString(&converted_);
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
    ConvertForArchive();
    return true;
}

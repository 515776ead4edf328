/*
 * Collects the password from the command line, a variable, a file or descriptor, or a terminal
 * prompt, and overwrites its bytes when it is replaced or dropped. PasswordSource keeps one string
 * and a flag that are reset together. ReadPasswordLine works apart from it, filling a string its
 * caller owns.
 */
#include "quill_password.h"

#include <cstdio>

#include "quill_password_system.h"

namespace {

constexpr std::size_t MAX_PASSWORD = 1024;

}  // namespace

void WipeString(std::string* text) {
    if (!text->empty()) WipeBytes(&(*text)[0], text->size());
    text->clear();
}

bool ReadPasswordLine(const std::string& file, int fd, std::string* password, std::string* error) {
    const std::string source = file.empty() ? "descriptor " + std::to_string(fd) : file;
    if (!file.empty()) {
        std::string reason;
        fd = OpenPasswordFile(file, &reason);
        if (fd < 0) {
            *error = file + ": can't read the password" + (reason.empty() ? "" : ": " + reason);
            return false;
        }
    }
    WipeString(password);
    // At most 1023 bytes go in, so push_back stays within this reserve and no outgrown buffer is
    // freed with password bytes in it.
    password->reserve(MAX_PASSWORD);
    bool tooLong = false;
    char c = 0;
    while (ReadPasswordByte(fd, &c) && c != '\n') {
        if (password->size() < MAX_PASSWORD - 1) {
            password->push_back(c);
        } else {
            // Reading still goes on to the line end, so a shared descriptor is left at the next
            // line.
            tooLong = true;
        }
    }
    c = 0;
    if (!file.empty()) ClosePasswordFile(fd);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    if (tooLong || password->empty()) {
        WipeString(password);
        *error = source + (tooLong ? ": the password is longer than " +
                                         std::to_string(MAX_PASSWORD - 1) + " bytes"
                                   : ": no password on its first line");
        return false;
    }
    return true;
}

PasswordSource::PasswordSource(bool hasCommandLine, const std::string& commandLine) {
    password_.reserve(MAX_PASSWORD);
    if (hasCommandLine) {
        // An empty -P value still counts as a password and keeps the variable from being read.
        password_ = commandLine;
        has_ = true;
    } else {
        has_ = ReadPasswordVariable(&password_);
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
    // Without a terminal the password already held stays; past this point it is gone, even if
    // reading fails.
    if (!HasPromptTerminal()) return false;
    Wipe();
    std::fflush(stderr);
    const std::string prompt =
        std::string(again ? "Wrong password. " : "") + "Password for " + entryName + ": ";
    if (!ReadWithoutEcho(prompt, MAX_PASSWORD, &password_)) {
        Wipe();
        return false;
    }
    has_ = true;
    fromPrompt_ = true;
    return true;
}

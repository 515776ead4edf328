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

PasswordSource::PasswordSource(bool hasCommandLine, const std::string& commandLine) {
    password_.reserve(MAX_PASSWORD);
    if (hasCommandLine) {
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

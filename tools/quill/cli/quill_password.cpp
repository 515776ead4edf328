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

PasswordSource::PasswordSource(bool hasCommandLine, const std::string& commandLine,
                               const std::string& archiveCharset)
    : charset_(archiveCharset) {
    password_.reserve(MAX_PASSWORD);
    converted_.reserve(CONVERTED_PASSWORD_ROOM);
    if (hasCommandLine) {
        password_ = commandLine;
        has_ = true;
    } else {
        has_ = ReadPasswordVariable(&password_);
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
    ConvertPassword(charset_, password_, &converted_);
    if (converted_ == password_) WipeString(&converted_);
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
    ConvertForArchive();
    return true;
}

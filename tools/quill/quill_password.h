// Where the password of encrypted entries comes from: -P, else QUILL_PASSWORD, else (only on a
// terminal, and only once an encrypted entry needs it) a prompt that does not echo. The
// password is held in one place, handed to the reader, and wiped when quill is done with it.
#pragma once

#include <string>

class PasswordSource {
  public:
    // commandLine: the -P value when hasCommandLine.
    PasswordSource(bool hasCommandLine, const std::string& commandLine);
    ~PasswordSource();
    PasswordSource(const PasswordSource&) = delete;
    PasswordSource& operator=(const PasswordSource&) = delete;

    bool Has() const { return has_; }
    const char* Get() const { return password_.c_str(); }
    // Whether the password came from the prompt, so a wrong one may be asked again.
    bool FromPrompt() const { return fromPrompt_; }

    // Asks for the password of `entryName` when standard input is a terminal. False when it
    // isn't, or nothing could be read.
    bool Prompt(const std::string& entryName, bool again);

  private:
    void Wipe();

    std::string password_;
    bool has_ = false;
    bool fromPrompt_ = false;
};

// Overwrites a string's bytes where the optimiser can't drop it.
void WipeString(std::string* text);

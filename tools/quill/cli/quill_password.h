// Where the password of encrypted entries comes from: -P, --password-file or --password-fd, else
// QUILL_PASSWORD when it is not empty, else (only on a terminal, and only once an encrypted entry
// needs it) a prompt that does not echo. The
// password is held in one place, handed to the reader, and wiped when quill is done with it.
//
// The cipher takes the password's bytes, and Windows writers of ALZ archives take them in the
// archive's code page (CP949): "비밀번호" typed in a UTF-8 terminal is other bytes. The library
// tries the password in the archive's charset first and then as typed.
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
    // The password as typed, for the library; null when there is none.
    const char* Get() const { return has_ ? password_.c_str() : nullptr; }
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

// The first line of a file (when `file` is not empty) or of what descriptor `fd` gives, without
// its line end ("\n" or "\r\n"), into *password. Reads byte by byte up to the line end, so a
// descriptor shared with other data keeps the rest. False with a reason in *error when it can't
// be read, is empty or longer than a password can be.
bool ReadPasswordLine(const std::string& file, int fd, std::string* password, std::string* error);

// Overwrites a string's bytes where the optimiser can't drop it.
void WipeString(std::string* text);

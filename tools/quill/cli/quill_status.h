// Exit codes, the ones that scripts around archive tools already test for. One run may meet
// several problems; the most serious one decides, and the codes are numbered so that "most serious"
// is simply the highest.
#pragma once

#include <cstdint>

constexpr int EXIT_ALL_OK = 0;
constexpr int EXIT_WARNING = 1;     // opened only in part, or an entry not written on purpose
constexpr int EXIT_DAMAGED = 2;     // a damaged archive, or an entry failing CRC or decoding
constexpr int EXIT_NO_ARCHIVE = 9;  // the archive can't be found or read
constexpr int EXIT_USAGE = 10;
constexpr int EXIT_NO_MATCH = 11;
constexpr int EXIT_UNSUPPORTED = 81;   // an unsupported compression method
constexpr int EXIT_BAD_PASSWORD = 82;  // skipped for a missing or wrong password

class ExitStatus {
  public:
    void Raise(int code) {
        if (code > code_) code_ = code;
    }
    int Code() const { return code_; }

  private:
    int code_ = EXIT_ALL_OK;
};

// The exit code an entry's failed extraction stands for, by the library's result.
int ExitCodeForResult(int result);

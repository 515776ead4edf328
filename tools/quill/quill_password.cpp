/*
 * Obtains an archive password and keeps it both as typed and in the archive's charset. The
 * PasswordSource constructor takes it from the command line or else the environment, and Prompt
 * replaces it from the terminal; both finish with ConvertForArchive, and Forms lists the versions
 * to try. ReadPasswordLine stands apart and fills a caller's string from a file or descriptor. The
 * strings are reserved up front and overwritten before they are cleared, to leave fewer copies in
 * memory.
 */
#include "quill_password.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform_file.h"
#include "platform_file_lookup.h"
#include "quill_interrupts.h"
#include "engine_names.h"
#include "quill_text.h"

namespace {

constexpr std::size_t MAX_PASSWORD = 1024;
// One byte of the typed password never becomes more than four in another charset.
constexpr std::size_t CONVERTED_ROOM = 4 * MAX_PASSWORD;
const char PASSWORD_VARIABLE[] = "QUILL_PASSWORD";

// Text still buffered in stderr goes out first, so that it can't appear after this direct write.
void WriteError(const std::string& text) {
    std::fflush(stderr);
    WriteTextNow(2, text);
}

// A plain memset of a buffer that is not read again may be optimized away; these calls are defined
// to stay.
void WipeBytes(void* bytes, std::size_t size) {
#ifdef _WIN32
    SecureZeroMemory(bytes, size);
#else
    explicit_bzero(bytes, size);
#endif
}

}  // namespace

// Covers size() bytes, not the capacity, so code that shortens a secret has to wipe the cut part
// itself, as Prompt does for a backspace.
void WipeString(std::string* text) {
    if (!text->empty()) WipeBytes(&(*text)[0], text->size());
    text->clear();
}

// Reads from fd only when file is empty. Success means 1 to 1023 bytes in *password.
bool ReadPasswordLine(const std::string& file, int fd, std::string* password, std::string* error) {
    const std::string source = file.empty() ? "descriptor " + std::to_string(fd) : file;
    PlatformHandle handle = PLATFORM_NO_HANDLE;
    if (!file.empty()) {
        handle = PlatformOpenRead(file.c_str());
        if (handle == PLATFORM_NO_HANDLE) {
            const std::string reason = PlatformOpenFailureReason(file.c_str());
            *error = file + ": can't read the password" + (reason.empty() ? "" : ": " + reason);
            return false;
        }
    }
    // Reads single bytes so that nothing after the line end is taken from the descriptor. A read
    // error counts as the end of input, but on POSIX a read interrupted by a signal is repeated.
    const auto readByte = [&](char* c) {
        if (handle != PLATFORM_NO_HANDLE) {
            std::uint32_t got = 0;
            return PlatformRead(handle, c, 1, &got) == PlatformReadResult::OK && got == 1;
        }
#ifdef _WIN32
        return _read(fd, c, 1) == 1;
#else
        for (;;) {
            const ssize_t got = read(fd, c, 1);
            if (got >= 0 || errno != EINTR) return got == 1;
        }
#endif
    };
    WipeString(password);
    // Growing later would copy the password to a new block and free the old one unwiped.
    password->reserve(MAX_PASSWORD);
    bool tooLong = false;
    char c = 0;
    while (readByte(&c) && c != '\n') {
        if (password->size() < MAX_PASSWORD - 1) {
            password->push_back(c);
        } else {
            // The rest of the line is still read, then the password is refused as a whole; a
            // silently cut one would only show up as wrong.
            tooLong = true;
        }
    }
    c = 0;
    if (handle != PLATFORM_NO_HANDLE) PlatformClose(handle);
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

PasswordSource::PasswordSource(bool hasCommandLine, const std::string& commandLine,
                               const std::string& archiveCharset)
    : charset_(archiveCharset) {
    password_.reserve(MAX_PASSWORD);
    converted_.reserve(CONVERTED_ROOM);
    if (hasCommandLine) {
        // Even an empty password counts as given here, and the environment is then not consulted.
        password_ = commandLine;
        has_ = true;
    } else {
#ifdef _WIN32
        // The environment in UTF-16, as the command line: getenv would give the ANSI code
        // page's bytes, and a Korean password would lose its characters there.
        // Set but empty is how a script clears a variable it can't unset: no password.
        const wchar_t* fromEnvironment = _wgetenv(L"QUILL_PASSWORD");
        if (fromEnvironment != nullptr && *fromEnvironment != L'\0') {
            password_ = NarrowToUtf8(fromEnvironment);
            has_ = true;
        }
#else
        // Set but empty is how a script clears a variable it can't unset: no password.
        const char* fromEnvironment = std::getenv(PASSWORD_VARIABLE);
        if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
            password_ = fromEnvironment;
            has_ = true;
        }
#endif
    }
    if (has_) ConvertForArchive();
}

// The archive's form comes first, then the typed one. The pointers lead into the members, so they
// hold only until the next Wipe or Prompt or the end of this object.
std::vector<const char*> PasswordSource::Forms() const {
    std::vector<const char*> forms;
    if (!has_) return forms;
    if (!converted_.empty()) forms.push_back(converted_.c_str());
    forms.push_back(password_.c_str());
    return forms;
}

void PasswordSource::ConvertForArchive() {
    WipeString(&converted_);
    // The length limit keeps the fixed buffers big enough: 1023 bytes become at most 4092, and out
    // holds 4096. A longer password from the command line or environment is offered only as typed.
    if (charset_ == "raw" || password_.empty() || password_.size() >= MAX_PASSWORD) return;
#ifdef _WIN32
    // What was typed is UTF-8 here (the command line and the console come as UTF-16).
    const unsigned codePage = CodePageOf(charset_);
    if (codePage == 0) return;
    wchar_t wide[MAX_PASSWORD];
    // Each UTF-8 byte yields at most one UTF-16 unit, so 1023 bytes fit in wide. Invalid UTF-8
    // gives 0 and so no converted form.
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, password_.data(),
                                               static_cast<int>(password_.size()), wide,
                                               static_cast<int>(MAX_PASSWORD));
    char out[CONVERTED_ROOM];
    BOOL lossy = FALSE;
    // UTF-8 takes no "lossy" flag; every other code page reports a character it lacks.
    const int length =
        wideLength <= 0
            ? 0
            : WideCharToMultiByte(codePage, codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, wide,
                                  wideLength, out, sizeof out, nullptr,
                                  codePage == CP_UTF8 ? nullptr : &lossy);
    WipeBytes(wide, sizeof wide);
    const bool whole = length > 0 && !lossy;
    const std::size_t size = whole ? static_cast<std::size_t>(length) : 0;
#else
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
    const std::size_t size = static_cast<std::size_t>(outPtr - out);
#endif
    // With a UTF-8 terminal and a CP949 archive, 한 is ED 95 9C as typed and C7 D1 converted, so
    // converted_ is set. "abc" is the same in both and converted_ stays empty, which spares Forms
    // a duplicate.
    if (whole && (size != password_.size() || password_.compare(0, size, out, size) != 0)) {
        converted_.assign(out, size);
    }
    WipeBytes(out, sizeof out);
}

PasswordSource::~PasswordSource() {
    Wipe();
}

void PasswordSource::Wipe() {
    WipeString(&password_);
    WipeString(&converted_);
    has_ = false;
}

// False without a terminal leaves an earlier password in place; once Wipe has run, false means
// that none is held.
bool PasswordSource::Prompt(const std::string& entryName, bool again) {
#ifdef _WIN32
    // Echo must come back even when the user interrupts the prompt.
    std::optional<ConsoleKeyByKey> keys(std::in_place);
    if (!keys->Ok()) return false;
    Wipe();
    WriteError(std::string(again ? "Wrong password. " : "") + "Password for " + entryName + ": ");
    bool complete = false;
    std::wstring typed;
    typed.reserve(MAX_PASSWORD);
    wchar_t c = 0;
    while (keys->Next(&c)) {
        if (c == L'\r' || c == L'\n') {
            complete = true;
            break;
        }
        if (c == L'\b') {
            // A character beyond the 16-bit range came as two units: both go, wiped like the
            // rest.
            const std::size_t n = typed.size();
            const bool pair = n >= 2 && IS_SURROGATE_PAIR(typed[n - 2], typed[n - 1]);
            // With 3 units of which the last two are a pair, kept is 1 and two units are wiped
            // before the resize. On an empty line kept is 0 and nothing changes.
            const std::size_t kept = n - std::min<std::size_t>(n, pair ? 2 : 1);
            WipeBytes(&typed[0] + kept, (n - kept) * sizeof(wchar_t));
            typed.resize(kept);
        } else if (typed.size() < MAX_PASSWORD / 4) {
            // The limit is 256 units, and a unit needs at most 3 bytes in UTF-8, so the result
            // stays within 768 bytes.
            typed.push_back(c);
        }
    }
    c = 0;
    keys.reset();
    WriteError("\n");  // the console echoed no line end either
    if (complete) password_ = NarrowToUtf8(typed);
    if (!typed.empty()) WipeBytes(&typed[0], typed.size() * sizeof(wchar_t));
    if (!complete) {
        Wipe();
        return false;
    }
#else
    if (!isatty(STDIN_FILENO)) return false;
    Wipe();
    struct termios savedTerminal;
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
    // Echo must come back even when the user interrupts the prompt.
    SetTerminalToRestore(&savedTerminal);
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The newline of Enter still shows, so a line break has to be written below only when the
    // input ended without one.
    quiet.c_lflag |= ECHONL;
    // Echo goes off only after the old settings are registered, so an interrupt always finds them.
    // TCSAFLUSH also discards what was typed before the prompt.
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
    // The registered pointer leads to a local variable and must be withdrawn before this method
    // returns.
    SetTerminalToRestore(nullptr);
    // Input that ended before Enter may be only part of a password, so it is wiped instead of
    // tried.
    if (!complete) {
        WriteError("\n");
        Wipe();
        return false;
    }
#endif
    has_ = true;
    fromPrompt_ = true;
    ConvertForArchive();
    return true;
}

// The password's system side on Windows: the environment and the console in UTF-16.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "quill_interrupts_win32.h"
#include "quill_password_system.h"
#include "quill_text.h"
#include "quill_wide_text_win32.h"

bool ReadPasswordVariable(std::string* password) {
    // The environment in UTF-16, as the command line: getenv would give the ANSI code page's
    // bytes, and a Korean password would lose its characters there.
    const wchar_t* fromEnvironment = _wgetenv(L"QUILL_PASSWORD");
    // Set but empty is how a script clears a variable it can't unset: no password.
    if (fromEnvironment == nullptr || *fromEnvironment == L'\0') return false;
    *password = Utf8FromUtf16(fromEnvironment);
    return true;
}

bool HasPromptTerminal() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

bool ReadWithoutEcho(const std::string& prompt, std::size_t limit, std::string* password) {
    // Echo must come back even when the user interrupts the prompt.
    std::optional<ConsoleKeyByKey> keys(std::in_place);
    if (!keys->Ok()) return false;
    WriteTextNow(2, prompt);
    bool complete = false;
    std::wstring typed;
    typed.reserve(limit);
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
            const std::size_t kept = n - std::min<std::size_t>(n, pair ? 2 : 1);
            WipeBytes(&typed[0] + kept, (n - kept) * sizeof(wchar_t));
            typed.resize(kept);
        } else if (typed.size() < limit / 4) {
            typed.push_back(c);
        }
    }
    c = 0;
    keys.reset();
    WriteTextNow(2, "\n");  // the console echoed no line end either
    if (complete) *password = Utf8FromUtf16(typed);
    if (!typed.empty()) WipeBytes(&typed[0], typed.size() * sizeof(wchar_t));
    return complete;
}

void WipeBytes(void* bytes, std::size_t size) {
    SecureZeroMemory(bytes, size);
}

int OpenPasswordFile(const std::string& path, std::string* reason) {
    // The name in UTF-16, as every path quill takes: the ANSI code page would lose characters.
    const int fd = _wopen(Utf16FromUtf8(path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) *reason = std::strerror(errno);
    return fd;
}

bool ReadPasswordByte(int fd, char* c) {
    return _read(fd, c, 1) == 1;
}

void ClosePasswordFile(int fd) {
    _close(fd);
}

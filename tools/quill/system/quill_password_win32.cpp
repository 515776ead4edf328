// The password's system side on Windows: the environment and the console in UTF-16.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "quill_interrupts_win32.h"
#include "quill_password_system.h"
#include "quill_text.h"
#include "quill_wide_text_win32.h"

bool ReadPasswordVariable(std::string* password) {
    // The environment in UTF-16, as the command line: getenv would give the ANSI code page's
    // bytes, and a Korean password would lose its characters there.
    const wchar_t* fromEnvironment = _wgetenv(L"QUILL_PASSWORD");
    if (fromEnvironment == nullptr) return false;
    *password = Utf8FromUtf16(fromEnvironment);
    return true;
}

bool HasPromptTerminal() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

bool ReadWithoutEcho(const std::string& prompt, std::size_t limit, std::string* password) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD savedMode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &savedMode)) return false;
    // Echo must come back even when the user interrupts the prompt.
    SetConsoleModeToRestore(true, savedMode);
    // Characters one by one, neither echoed nor edited by the console; Ctrl-C still goes to the
    // control handler.
    SetConsoleMode(input, (savedMode | ENABLE_PROCESSED_INPUT) &
                              ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
    WriteTextNow(2, prompt);
    bool complete = false;
    std::wstring typed;
    typed.reserve(limit);
    wchar_t c = 0;
    DWORD got = 0;
    while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1) {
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
    SetConsoleMode(input, savedMode);
    SetConsoleModeToRestore(false, 0);
    WriteTextNow(2, "\n");  // the console echoed no line end either
    if (complete) *password = Utf8FromUtf16(typed);
    if (!typed.empty()) WipeBytes(&typed[0], typed.size() * sizeof(wchar_t));
    return complete;
}

void WipeBytes(void* bytes, std::size_t size) {
    SecureZeroMemory(bytes, size);
}

// The question about an existing file on Windows: the console read key by key.
#include <windows.h>

#include <io.h>

#include "quill_interrupts_win32.h"
#include "quill_overwrite.h"
#include "quill_overwrite_system.h"
#include "quill_text.h"

bool ReadAnswerLine(std::string* line) {
    line->clear();
    // Character by character, as the password prompt reads: a console in line mode waits for
    // its own Enter, and some (wine's on a terminal) take a line feed for a character. The
    // answer is echoed here, since the console echoes only in line mode.
    bool complete = false;
    {
        const ConsoleKeyByKey keys;
        wchar_t c = 0;
        while (keys.Next(&c)) {
            if (c == L'\r' || c == L'\n') {
                complete = true;
                break;
            }
            if (c == L'\b') {
                if (!line->empty()) line->pop_back();
            } else if (c < 0x80) {
                line->push_back(static_cast<char>(c));
            }
        }
    }
    WriteTextNow(2, *line + (complete ? "\n" : ""));
    return complete;
}

bool CanAskAboutExisting() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 && _isatty(2);
}

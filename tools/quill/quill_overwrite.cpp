#include "quill_overwrite.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <unistd.h>

#include "quill_interrupts.h"
#include "quill_text.h"

namespace {

// One line of the terminal, without its line end; false when the input ended first.
bool ReadAnswerLine(std::string* line) {
    line->clear();
#ifdef _WIN32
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
    WriteTextNow(STDERR_FILENO, *line + (complete ? "\n" : ""));
    return complete;
#else
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') return true;
        line->push_back(c);
    }
    return false;
#endif
}

}  // namespace

bool CanAskAboutExisting() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 && isatty(STDERR_FILENO);
#else
    return isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
#endif
}

OverwriteAnswer AskAboutExisting(const std::string& target) {
    for (;;) {
        WriteTextNow(STDERR_FILENO,
                     "replace " + target + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ");
        std::string line;
        if (!ReadAnswerLine(&line)) {
            WriteTextNow(STDERR_FILENO, "\n");
            return OverwriteAnswer::UNANSWERED;
        }
        const std::size_t first = line.find_first_not_of(" \t");
        switch (first == std::string::npos ? '\0' : line[first]) {
            case 'y':
            case 'Y':
                return OverwriteAnswer::YES;
            case 'n':
                return OverwriteAnswer::NO;
            case 'A':
                return OverwriteAnswer::ALL;
            case 'N':
                return OverwriteAnswer::NONE;
            case 'r':
            case 'R':
                return OverwriteAnswer::RENAME;
            default:
                break;
        }
    }
}

std::string FreeNameBeside(const std::string& name,
                           const std::function<bool(const std::string&)>& taken) {
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    for (unsigned n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) return candidate;
    }
}

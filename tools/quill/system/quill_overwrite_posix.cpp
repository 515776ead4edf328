// The question about an existing file on POSIX systems: the terminal in line mode.
#include <unistd.h>

#include "quill_overwrite.h"
#include "quill_overwrite_system.h"

bool ReadAnswerLine(std::string* line) {
    line->clear();
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') return true;
        line->push_back(c);
    }
    return false;
}

bool CanAskAboutExisting() {
    return isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
}

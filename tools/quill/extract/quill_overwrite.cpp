/*
 * Asks on descriptor 2 what to do with a file in the way, turning the reply's first letter into an
 * answer, and finds a free numbered name beside a taken one.
 */
#include "quill_overwrite.h"

#include "quill_overwrite_system.h"
#include "quill_text.h"

OverwriteAnswer AskAboutExisting(const std::string& target) {
    for (;;) {
        WriteTextNow(2, "replace " + target + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ");
        std::string line;
        if (!ReadAnswerLine(&line)) {
            WriteTextNow(2, "\n");
            return OverwriteAnswer::UNANSWERED;
        }
        // Leading blanks are skipped, and a blank line becomes '\0' so that line[npos] is never
        // read; it matches no case and the question comes again, as it does for a lower-case "a".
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
    // Only the last dot splits the name: "a.tar.gz" is tried as "a.tar (1).gz".
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    for (unsigned n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) return candidate;
    }
}

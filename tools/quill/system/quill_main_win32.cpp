// quill's start on Windows.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quill_main.h"
#include "quill_wide_text_win32.h"

// Windows gives the command line in UTF-16; quill and the library work in UTF-8 throughout,
// and names reach the system through the wide calls again.
int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.push_back(Utf8FromUtf16(wideArgv[i]));
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int code = QuillMain(argc, argv.data(), [&] {
        // The parser wiped the words that held a password (and moved some); what no longer
        // reads as its UTF-16 original is wiped there too.
        for (int i = 0; i < argc; ++i) {
            if (std::string(argv[i]) != Utf8FromUtf16(wideArgv[i])) {
                SecureZeroMemory(wideArgv[i], wcslen(wideArgv[i]) * sizeof(wchar_t));
            }
        }
    });
    std::fflush(stdout);
    return code;
}

// quill: list, test and extract ALZ archives from the command line.
#include <clocale>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform_file.h"

#include "quill_commands.h"
#include "quill_interrupts.h"
#include "quill_options.h"
#include "quill_status.h"
#include "quill_text.h"

namespace {

// afterParsing runs once the arguments are read, whether they were good or not.
int Run(int argc, char** argv, const std::function<void()>& afterParsing) {
    PrepareStandardStreams();
    // Wildcards follow the user's locale, as the shell's do.
    std::setlocale(LC_CTYPE, "");
    QuillOptions options;
    std::string error;
    const bool parsed = ParseQuillArguments(argc, argv, &options, &error);
    afterParsing();
    if (!parsed) {
        PrintText(stderr, "quill: %s\nTry 'quill --help'.\n", error.c_str());
        return EXIT_USAGE;
    }
    // A mount ends on its signals by unmounting, which FUSE's own handlers do.
    if (options.command != QuillCommand::MOUNT) StartInterruptHandling();
    return RunQuill(&options);
}

}  // namespace

#ifdef _WIN32

// Windows gives the command line in UTF-16; quill works in UTF-8 throughout, and its names
// reach the system through the wide calls again.
int wmain(int argc, wchar_t** wideArgv) {
    PlatformUseUtf8Names();
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.push_back(NarrowToUtf8(wideArgv[i]));
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int code = Run(argc, argv.data(), [&] {
        // The parser wiped the words that held a password (and moved some); what no longer
        // reads as its UTF-16 original is wiped there too.
        for (int i = 0; i < argc; ++i) {
            if (std::string(argv[i]) != NarrowToUtf8(wideArgv[i])) {
                SecureZeroMemory(wideArgv[i], wcslen(wideArgv[i]) * sizeof(wchar_t));
            }
        }
    });
    std::fflush(stdout);
    return code;
}

#else

int main(int argc, char** argv) {
    PlatformAllowAllOpenFiles();
    return Run(argc, argv, [] {});
}

#endif

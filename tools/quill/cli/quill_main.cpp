// quill: list, test and extract ALZ archives from the command line. What every system does
// between its own main (system/quill_main_*.cpp) and the commands.
#include <clocale>
#include <cstdio>
#include <string>

#include "quill_commands.h"
#include "quill_interrupts.h"
#include "quill_main.h"
#include "quill_options.h"
#include "quill_status.h"
#include "quill_text.h"

int QuillMain(int argc, char** argv, const std::function<void()>& afterParsing) {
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

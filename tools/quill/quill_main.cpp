// quill: list, test and extract ALZ archives from the command line.
#include <clocale>
#include <cstdio>
#include <string>

#include "quill_commands.h"
#include "quill_interrupts.h"
#include "quill_options.h"
#include "quill_status.h"

int main(int argc, char** argv) {
    // Wildcards follow the user's locale, as the shell's do.
    std::setlocale(LC_CTYPE, "");
    QuillOptions options;
    std::string error;
    if (!ParseQuillArguments(argc, argv, &options, &error)) {
        std::fprintf(stderr, "quill: %s\nTry 'quill --help'.\n", error.c_str());
        return EXIT_USAGE;
    }
    // A mount ends on its signals by unmounting, which FUSE's own handlers do.
    if (options.command != QuillCommand::MOUNT) StartInterruptHandling();
    return RunQuill(&options);
}

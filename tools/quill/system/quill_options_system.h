// The lines of quill's help that differ between systems (quill_options_*.cpp).
#pragma once

struct SystemHelp {
    const char* charset;  // the --charset option: which names the system knows
    const char* signals;  // what stops quill at once, and its exit code
    const char* names;    // x: the parts of names the system reads as something else
    // x: the end of the sentence on what a read-only entry becomes, and the other attributes
    const char* attributes;
    // which other names of the archive are read as a stream, as "-" is
    const char* streams;
};

extern const SystemHelp SYSTEM_HELP;

// Whether an archive given alone ("quill.exe set.alz", as Windows starts a program a file was
// dropped on or opened with) is extracted into a folder of its own beside it; elsewhere such
// a command line is a mistake, answered with a hint.
extern const bool SYSTEM_OPENS_A_LONE_ARCHIVE;

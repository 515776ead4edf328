// The lines of quill's help that differ between systems (quill_options_*.cpp).
#pragma once

struct SystemHelp {
    const char* charset;  // the --charset option: which names the system knows
    const char* signals;  // what stops quill at once, and its exit code
    const char* names;    // x: the parts of names the system reads as something else
    // x: the end of the sentence on what a read-only entry becomes, and the other attributes
    const char* attributes;
};

extern const SystemHelp SYSTEM_HELP;

// The lines of quill's help that differ between systems (quill_options_*.cpp).
#pragma once

struct SystemHelp {
    const char* charset;  // the --charset option: which names the system knows
    const char* signals;  // what stops quill at once, and its exit code
    const char* names;    // x: the parts of names the system reads as something else
};

extern const SystemHelp SYSTEM_HELP;

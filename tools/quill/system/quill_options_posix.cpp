// The parts of quill's help that are each system's own, on POSIX systems: iconv charsets and
// signals; names need no renaming.
#include "quill_options_system.h"

const SystemHelp SYSTEM_HELP = {
    // charset
    "  --charset NAME  charset of the names in the archive (default CP949); any iconv name,\n"
    "                  or 'raw' to take the bytes as they are. Bytes that don't convert\n"
    "                  show as \\xNN.\n",
    // signals
    "SIGINT, SIGTERM and SIGHUP stop quill at once: the files still being written are\n"
    "removed, the terminal is restored, and the exit code is 128 + the signal's number.\n",
    // names
    "",
    // attributes
    "once written: its write permissions are taken away.\n",
};

// The parts of quill's help that are each system's own, on POSIX systems: iconv charsets and
// signals; names need no renaming.
#include "quill_options_system.h"

const SystemHelp SYSTEM_HELP = {
    // charset
    "  --charset NAME  charset of the names in the archive; any iconv name, or 'raw' to\n"
    "                  take the bytes as they are. Bytes that don't convert show as \\xNN.\n"
    "                  Without it: UTF-8 when every name is valid UTF-8 and one at least\n"
    "                  goes beyond ASCII, else CP949; -v says which.\n",
    // signals
    "SIGINT, SIGTERM and SIGHUP stop quill at once: the files still being written are\n"
    "removed, the terminal is restored, and the exit code is 128 + the signal's number.\n",
    // names
    "",
    // attributes
    "once written: its write permissions are taken away.\n",
    // streams
    "so is a pipe or FIFO named as a file (/dev/stdin, <(...), a FIFO made by mkfifo);\n",
};

const bool SYSTEM_OPENS_A_LONE_ARCHIVE = false;

// The parts of quill's help that are each system's own, on Windows: code pages, console events and
// the names Windows reads as something else.
#include "quill_options_system.h"

const SystemHelp SYSTEM_HELP = {
    // charset
    "  --charset NAME  charset of the names in the archive: a Windows code page (CP949,\n"
    "                  CP1252, UTF-8, EUC-KR, SHIFT_JIS, ...), or 'raw' to take the bytes\n"
    "                  as they are. Bytes that don't convert show as \\xNN. Without it:\n"
    "                  UTF-8 when every name is valid UTF-8 and one at least goes beyond\n"
    "                  ASCII, else CP949; -v says which.\n",
    // signals
    "Ctrl-C, Ctrl-Break and closing the console stop quill at once: the files still being\n"
    "written are removed, the console is restored, and the exit code is 130 (Ctrl-C,\n"
    "Ctrl-Break) or 129 (the console closed), as for SIGINT and SIGHUP elsewhere.\n",
    // names
    "Parts of names that Windows reads as something else are renamed and reported:\n"
    "devices (CON, NUL, COM1, ...) get a '_' in front; ':' (a stream), <>\"|?* and\n"
    "trailing dots and spaces become '_'. Names that differ only in case are one file.\n",
    // attributes
    "once written, and hidden and system entries get those attributes.\n",
    // streams: other names are files
    "",
};

const bool SYSTEM_OPENS_A_LONE_ARCHIVE = true;

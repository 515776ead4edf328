// quill's start on POSIX systems: the command line is in the locale's bytes, UTF-8 today.
#include "quill_main.h"

int main(int argc, char** argv) {
    return QuillMain(argc, argv, [] {});
}

// An archive alone is a usage error here (SYSTEM_OPENS_A_LONE_ARCHIVE), so nothing follows it.
void FinishLoneArchive(int) {}

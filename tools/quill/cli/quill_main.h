// The program's start on every system: the per-system main (system/quill_main_*.cpp) brings the
// command line in UTF-8 and calls this.
#pragma once

#include <functional>

// Parses the arguments and runs the command; returns the exit code. afterParsing runs once the
// arguments are read, whether they were good or not.
int QuillMain(int argc, char** argv, const std::function<void()>& afterParsing);

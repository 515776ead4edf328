// What the question about an existing file needs of the system: whether there is someone to
// ask, and one line of their answer. One implementation per system
// (quill_overwrite_posix.cpp, quill_overwrite_win32.cpp).
#pragma once

#include <string>

// One line of the terminal, without its line end; false when the input ended first.
bool ReadAnswerLine(std::string* line);

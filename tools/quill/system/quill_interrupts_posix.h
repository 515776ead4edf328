// What the signal thread (quill_interrupts_posix.cpp) cleans up on POSIX systems.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

#include "quill_interrupts.h"

// Temporary files in progress, each named by its folder's descriptor and its name there.
// The folder descriptor must stay open until the file is renamed or removed.
// openat(folder, name, flags, mode) under the lock; the file is registered when it opened.
int CreateTemporaryFile(int folder, const std::string& name, int flags, mode_t mode);
// Runs `rename` under the lock; when it succeeds the file is no longer temporary. errno is
// what `rename` left.
bool RenameTemporaryFile(int folder, const std::string& name, const std::function<bool()>& rename);
// Removes the file and forgets it.
void RemoveTemporaryFile(int folder, const std::string& name);

// The terminal state to put back if a signal comes while a prompt has echo turned off;
// null when there is none.
void SetTerminalToRestore(const struct termios* saved);

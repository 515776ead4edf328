// What the console control handler (quill_interrupts_win32.cpp) cleans up on Windows.
#pragma once

#include <functional>
#include <string>

#include "quill_interrupts.h"

// Temporary files in progress, each named by its full path in the \\?\ form.
// CreateFileW for a new file under the lock, shared for deletion so that the handler can
// remove it while it is still open; registered when it opened. Returns the HANDLE, or
// INVALID_HANDLE_VALUE with GetLastError.
void* CreateTemporaryFile(const std::wstring& path);
// Runs `rename` under the lock; when it succeeds the file is no longer temporary.
bool RenameTemporaryFile(const std::wstring& path, const std::function<bool()>& rename);
// Removes the file and forgets it.
void RemoveTemporaryFile(const std::wstring& path);
// The console input mode to put back if the process ends while a prompt has echo off.
void SetConsoleModeToRestore(bool has, unsigned long mode);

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

// While this lives, standard input's console gives characters one by one, neither echoed nor
// edited by the console (Ctrl-C still goes to the control handler), as prompts read them; the
// mode comes back when it ends, and also when the process is interrupted meanwhile. Ok() is
// false when standard input is no console, and then nothing changed.
class ConsoleKeyByKey {
  public:
    ConsoleKeyByKey();
    ~ConsoleKeyByKey();
    ConsoleKeyByKey(const ConsoleKeyByKey&) = delete;
    ConsoleKeyByKey& operator=(const ConsoleKeyByKey&) = delete;

    bool Ok() const { return ok_; }
    // The next character typed; false when the input ended.
    bool Next(wchar_t* c) const;

  private:
    void* input_ = nullptr;
    unsigned long savedMode_ = 0;
    bool ok_ = false;
};

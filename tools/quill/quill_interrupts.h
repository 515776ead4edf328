// On Windows (quill_interrupts_win32.cpp) Ctrl-C and Ctrl-Break count as SIGINT and closing
// the console (or logging off, or shutting down) as SIGHUP, caught by a console control
// handler, which Windows runs on a thread of its own; the rest is the same.
//
// SIGINT, SIGTERM and SIGHUP end quill as a user expects: the temporary files of the entries
// in progress are removed, the terminal is restored (echo after a password prompt, the
// progress line), and the exit status is the conventional 128 + the signal.
//
// The signals are blocked in every thread and taken by one thread of their own with sigwait,
// so the cleanup runs as ordinary code. It holds the lock under which temporary files are
// created, renamed into place and removed, so none appears or moves while it runs, and it
// ends the process without letting go of it.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#include <termios.h>
#endif

#include <functional>
#include <string>

// In main, before any other thread starts: every later thread inherits the blocked signals.
void StartInterruptHandling();

#ifdef _WIN32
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
#else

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
#endif

// Held while finished work joins its threads; an interrupt waits until it is let go. Together
// with threads that, once out of work, wait to be joined instead of ending, the process never
// ends with a thread that has returned and is not yet joined: harmless in itself, but the
// thread sanitizer reports it as a leak and fails the interrupted run.
class InterruptsHeldBack {
  public:
    InterruptsHeldBack();
    ~InterruptsHeldBack();
    InterruptsHeldBack(const InterruptsHeldBack&) = delete;
    InterruptsHeldBack& operator=(const InterruptsHeldBack&) = delete;
};

// What clears the progress line on the way out; empty when there is no line to clear. It
// runs on the signal's thread while the process ends.
void SetLineClearer(std::function<void()> clear);

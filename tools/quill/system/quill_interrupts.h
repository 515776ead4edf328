// The files and the terminal the cleanup must know about are each system's own
// (quill_interrupts_posix.h, quill_interrupts_win32.h). On Windows Ctrl-C and Ctrl-Break count as
// SIGINT and closing the console (or logging off, or shutting down) as SIGHUP, caught by a console
// control handler, which Windows runs on a thread of its own; the rest is the same.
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

#include <functional>
#include <string>

// In main, before any other thread starts: every later thread inherits the blocked signals.
void StartInterruptHandling();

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

/*
 * Keeps a list of unfinished files, a saved terminal state and a line-clearing callback, each
 * under its own lock, for one detached thread that waits in sigwait. Other threads update them
 * through the functions below; when a signal arrives, EndBy uses all three and ends the process.
 * StartInterruptHandling has to run before other threads exist.
 */
#include "quill_interrupts_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::mutex filesLock;
std::vector<std::pair<int, std::string>> temporaryFiles;  // guarded by filesLock

std::mutex terminalLock;
bool hasTerminal = false;  // guarded by terminalLock
struct termios terminal;   // guarded by terminalLock

std::mutex clearerLock;
std::mutex joinLock;
std::function<void()> lineClearer;  // guarded by clearerLock

sigset_t Handled() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void WriteError(const char* text, std::size_t length) {
    const ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

[[noreturn]] void EndBy(int signal) {
    // Taken before filesLock: threads being joined under InterruptsHeldBack may still need
    // filesLock to finish, and the reverse order could deadlock with them.
    joinLock.lock();   // kept, as filesLock: see InterruptsHeldBack
    filesLock.lock();  // kept: nothing may create or rename a file from here on
    for (const auto& [folder, name] : temporaryFiles)
        unlinkat(folder, name.c_str(), 0);
    {
        const std::lock_guard<std::mutex> hold(terminalLock);
        if (hasTerminal) {
            // TCSAFLUSH also discards typed but unread input, so part of a password doesn't reach
            // the shell.
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal);
            WriteError("\n", 1);  // the prompt's line stays unfinished otherwise
        }
    }
    {
        const std::lock_guard<std::mutex> hold(clearerLock);
        if (lineClearer) lineClearer();
    }
    // SIGINT (2) gives 130. _exit skips static destructors and atexit handlers, which could
    // otherwise run while other threads still work.
    _exit(128 + signal);
}

void WaitForSignals() {
    const sigset_t set = Handled();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) EndBy(signal);
    }
}

}  // namespace

void StartInterruptHandling() {
    const sigset_t set = Handled();
    // Blocked before the thread starts, so it inherits the mask that sigwait relies on.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    try {
        std::thread(WaitForSignals).detach();
    } catch (const std::system_error&) {
        // Without the thread the signals would be lost: let them act as they did.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

int CreateTemporaryFile(int folder, const std::string& name, int flags, mode_t mode) {
    const std::lock_guard<std::mutex> hold(filesLock);
    // Opening and registering share one hold of the lock, so EndBy can't come between them and
    // miss the file.
    const int fd = openat(folder, name.c_str(), flags, mode);
    if (fd >= 0) {
        const int saved = errno;
        temporaryFiles.emplace_back(folder, name);
        errno = saved;
    }
    return fd;
}

namespace {

// The caller holds filesLock; an unlisted file changes nothing.
void Forget(int folder, const std::string& name) {
    for (auto it = temporaryFiles.begin(); it != temporaryFiles.end(); ++it) {
        if (it->first == folder && it->second == name) {
            temporaryFiles.erase(it);
            return;
        }
    }
}

}  // namespace

bool RenameTemporaryFile(int folder, const std::string& name, const std::function<bool()>& rename) {
    const std::lock_guard<std::mutex> hold(filesLock);
    // A failed rename leaves the file listed, so it is still cleaned up. The callback must not
    // call back into functions that take filesLock.
    if (!rename()) return false;
    const int saved = errno;
    Forget(folder, name);
    errno = saved;
    return true;
}

void RemoveTemporaryFile(int folder, const std::string& name) {
    const std::lock_guard<std::mutex> hold(filesLock);
    unlinkat(folder, name.c_str(), 0);
    Forget(folder, name);
}

void SetTerminalToRestore(const struct termios* saved) {
    const std::lock_guard<std::mutex> hold(terminalLock);
    hasTerminal = saved != nullptr;
    if (saved != nullptr) terminal = *saved;
}

void SetLineClearer(std::function<void()> clear) {
    const std::lock_guard<std::mutex> hold(clearerLock);
    lineClearer = std::move(clear);
}

InterruptsHeldBack::InterruptsHeldBack() {
    // Not recursive: a second InterruptsHeldBack on the same thread would deadlock.
    joinLock.lock();
}

InterruptsHeldBack::~InterruptsHeldBack() {
    joinLock.unlock();
}

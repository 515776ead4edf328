// The console control handler: Windows calls it on a thread of its own for Ctrl-C, Ctrl-Break
// and a console that closes. Like the POSIX signal thread it takes the files' lock and keeps
// it, removes the files still being written, puts the console's echo back, clears the
// progress line and ends the process with the status a POSIX shell would report.
#include <windows.h>

#include <mutex>
#include <utility>
#include <vector>

#include "quill_interrupts_win32.h"

namespace {

constexpr int SIGNAL_HANGUP = 1;
constexpr int SIGNAL_INTERRUPT = 2;

std::mutex filesLock;
std::vector<std::wstring> temporaryFiles;  // guarded by filesLock

std::mutex consoleLock;
bool hasConsoleMode = false;  // guarded by consoleLock
DWORD consoleMode = 0;        // guarded by consoleLock

std::mutex clearerLock;
std::mutex joinLock;
std::function<void()> lineClearer;  // guarded by clearerLock

[[noreturn]] void EndBy(int signal) {
    joinLock.lock();   // kept, as filesLock: see InterruptsHeldBack
    filesLock.lock();  // kept: nothing may create or rename a file from here on
    for (const std::wstring& path : temporaryFiles)
        DeleteFileW(path.c_str());
    {
        const std::lock_guard<std::mutex> hold(consoleLock);
        if (hasConsoleMode) {
            SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), consoleMode);
            DWORD written = 0;
            WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), L"\n", 1, &written, nullptr);
        }
    }
    {
        const std::lock_guard<std::mutex> hold(clearerLock);
        if (lineClearer) lineClearer();
    }
    // The files still open are removed as their handles close, with the process.
    ExitProcess(static_cast<UINT>(128 + signal));
}

BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            EndBy(SIGNAL_INTERRUPT);
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            EndBy(SIGNAL_HANGUP);
        default:
            return FALSE;
    }
}

}  // namespace

void StartInterruptHandling() {
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void* CreateTemporaryFile(const std::wstring& path) {
    const std::lock_guard<std::mutex> hold(filesLock);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const DWORD saved = GetLastError();
        temporaryFiles.push_back(path);
        SetLastError(saved);
    }
    return file;
}

namespace {

void Forget(const std::wstring& path) {
    for (auto it = temporaryFiles.begin(); it != temporaryFiles.end(); ++it) {
        if (*it == path) {
            temporaryFiles.erase(it);
            return;
        }
    }
}

}  // namespace

bool RenameTemporaryFile(const std::wstring& path, const std::function<bool()>& rename) {
    const std::lock_guard<std::mutex> hold(filesLock);
    if (!rename()) return false;
    const DWORD saved = GetLastError();
    Forget(path);
    SetLastError(saved);
    return true;
}

void RemoveTemporaryFile(const std::wstring& path) {
    const std::lock_guard<std::mutex> hold(filesLock);
    DeleteFileW(path.c_str());
    Forget(path);
}

void SetConsoleModeToRestore(bool has, unsigned long mode) {
    const std::lock_guard<std::mutex> hold(consoleLock);
    hasConsoleMode = has;
    consoleMode = mode;
}

ConsoleKeyByKey::ConsoleKeyByKey() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
    DWORD mode = 0;
    ok_ = input_ != INVALID_HANDLE_VALUE && GetConsoleMode(input_, &mode) != 0;
    if (!ok_) return;
    savedMode_ = mode;
    SetConsoleModeToRestore(true, mode);
    SetConsoleMode(input_, (mode | ENABLE_PROCESSED_INPUT) &
                               ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
}

ConsoleKeyByKey::~ConsoleKeyByKey() {
    if (!ok_) return;
    SetConsoleMode(input_, savedMode_);
    SetConsoleModeToRestore(false, 0);
}

bool ConsoleKeyByKey::Next(wchar_t* c) const {
    DWORD got = 0;
    return ok_ && ReadConsoleW(input_, c, 1, &got, nullptr) && got == 1;
}

void SetLineClearer(std::function<void()> clear) {
    const std::lock_guard<std::mutex> hold(clearerLock);
    lineClearer = std::move(clear);
}

InterruptsHeldBack::InterruptsHeldBack() {
    joinLock.lock();
}

InterruptsHeldBack::~InterruptsHeldBack() {
    joinLock.unlock();
}

/*
 * Starts quill in a forked child with its standard streams redirected and the inherited
 * QUILL_PASSWORD removed, then turns its wait status into an exit code. The plain runners differ
 * in what they hand to Run, which gathers both output pipes to their end before it reaps the
 * child. StartQuill and WaitForQuill split this in two for a background process, so the caller
 * must keep the process id. RunQuillOnTerminal uses a pseudo-terminal and answers prompts as they
 * appear.
 */
#include "quill_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QUILL_BINARY
#error "QUILL_BINARY must name the built quill command"
#endif
#ifndef QUILL_EMULATOR
#define QUILL_EMULATOR ""
#endif

namespace {

// In the child: become `binary` with these arguments, under `emulator` when there is one.
[[noreturn]] void ExecProgram(const char* binary, const char* emulator,
                              const std::vector<std::string>& args) {
    std::vector<char*> argv;
    if (emulator[0] != 0) argv.push_back(const_cast<char*>(emulator));
    argv.push_back(const_cast<char*>(binary));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv has failed. _exit skips the exit handlers and buffered output copied from
    // the test process, and the parent sees 127, as from a shell that finds no command.
    _exit(127);
}

// The built quill, under the build's emulator when it has one (a 32-bit quill runs under
// qemu-i386 as the test itself does, a Windows one under wine).
[[noreturn]] void ExecQuill(const std::vector<std::string>& args) {
    ExecProgram(QUILL_BINARY, QUILL_EMULATOR, args);
}

enum class Stdout { CAPTURED, INTO_FILE, CLOSED_PIPE };

QuillRun Run(const char* binary, const char* emulator, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, Stdout to,
             const char* stdoutFile = nullptr, const char* stdinFile = nullptr);

}  // namespace

QuillRun RunQuillCommand(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const char* stdoutFile) {
    return Run(QUILL_BINARY, QUILL_EMULATOR, args, environment,
               stdoutFile != nullptr ? Stdout::INTO_FILE : Stdout::CAPTURED, stdoutFile);
}

QuillRun RunQuillWithInput(const std::vector<std::string>& args, const std::string& stdinFile,
                           const std::vector<std::string>& environment) {
    return Run(QUILL_BINARY, QUILL_EMULATOR, args, environment, Stdout::CAPTURED, nullptr,
               stdinFile.c_str());
}

QuillRun RunQuillIntoClosedPipe(const std::vector<std::string>& args) {
    return Run(QUILL_BINARY, QUILL_EMULATOR, args, {}, Stdout::CLOSED_PIPE);
}

QuillRun RunOtherQuill(const std::string& binary, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
    return Run(binary.c_str(), "", args, environment, Stdout::CAPTURED);
}

namespace {

QuillRun Run(const char* binary, const char* emulator, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, Stdout to, const char* stdoutFile,
             const char* stdinFile) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        const int input = open(stdinFile != nullptr ? stdinFile : "/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        // For CLOSED_PIPE the child makes a pipe of its own and closes the reading end before
        // exec, so a write to it fails with SIGPIPE or EPIPE. outPipe then carries nothing and
        // ends when the child exits.
        int unread[2] = {-1, -1};
        if (to == Stdout::CLOSED_PIPE && pipe(unread) == 0) close(unread[0]);
        // O_WRONLY comes without O_CREAT or O_TRUNC, so stdoutFile must already exist, and old
        // bytes beyond what quill writes stay in it.
        dup2(to == Stdout::INTO_FILE     ? open(stdoutFile, O_WRONLY)
             : to == Stdout::CLOSED_PIPE ? unread[1]
                                         : outPipe[1],
             STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        // Removed before the loop below, so a test can still pass its own QUILL_PASSWORD.
        unsetenv("QUILL_PASSWORD");
        for (const std::string& word : environment) {
            // Each word must hold an '='. The first one splits it, so A=b=c sets A to b=c.
            const std::size_t equals = word.find('=');
            setenv(word.substr(0, equals).c_str(), word.substr(equals + 1).c_str(), 1);
        }
        ExecProgram(binary, emulator, args);
    }
    // The parent must give up its writing ends, or read would never report the end of either pipe.
    close(outPipe[1]);
    close(errPipe[1]);
    QuillRun run;
    // Both pipes are watched at once: if one were drained first, quill could fill the other, block
    // on it and never finish.
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor, which is how an ended pipe is left out. Other
            // events than POLLIN count too, since a hang-up may come alone and still needs the
            // read that returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

int StartQuill(const std::vector<std::string>& args) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(nothing, STDERR_FILENO);
        unsetenv("QUILL_PASSWORD");
        ExecQuill(args);
    }
    return child;
}

// Blocks until the process ends and reaps it, so a second call with the same pid finds no child
// and gives -1.
int WaitForQuill(int pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output and errors share the terminal, so both land in out and err stays empty.
QuillRun RunQuillOnTerminal(const std::vector<std::string>& args,
                            const std::vector<std::string>& typed, bool* echo,
                            const std::string& cue) {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) throw std::runtime_error("forkpty");
    if (child == 0) {
        unsetenv("QUILL_PASSWORD");
        ExecQuill(args);
    }
    QuillRun run;
    std::size_t prompts = 0;
    std::size_t searchFrom = 0;
    bool hung = false;
    for (;;) {
        struct pollfd fd = {terminal, POLLIN, 0};
        // Generous: wine's first console in a prefix can stay silent for tens of seconds on a
        // busy machine, and that is not a hang.
        if (poll(&fd, 1, 120000) <= 0) {
            hung = true;  // a hung quill fails the test, not the suite
            break;
        }
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once quill has exited
        run.out.append(buffer, static_cast<std::size_t>(n));
        // Searching all the output gathered so far finds a cue split between two reads. searchFrom
        // lies past the start of the last cue answered, so one prompt is not answered twice.
        const std::size_t prompt = run.out.find(cue, searchFrom);
        if (prompt != std::string::npos && prompts < typed.size()) {
            const std::string& answer = typed[prompts++];
            const std::string line = answer == INTERRUPT_KEY ? answer : answer + "\n";
            if (write(terminal, line.data(), line.size()) < 0) break;
            searchFrom = prompt + 1;
        }
    }
    if (hung) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Asked after quill has gone but before the terminal is closed, so it shows the echo setting
    // quill left behind.
    if (echo != nullptr) {
        struct termios settings {};
        *echo = tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }
    close(terminal);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/quill-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);  // does not follow links
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

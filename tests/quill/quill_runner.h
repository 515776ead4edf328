// Runs the built quill command as a user would: its own process, standard input not a
// terminal, standard output and error captured apart, the exit status kept.
#pragma once

#include <string>
#include <vector>

struct QuillRun {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// args exclude the program name. environment holds NAME=VALUE words added to (or replacing
// in) the test's own environment; QUILL_PASSWORD is never inherited.
// stdoutFile, when given, is opened for writing as quill's standard output in place of the
// captured pipe (out then stays empty).
QuillRun RunQuillCommand(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {},
                         const char* stdoutFile = nullptr);

// The same with standard input read from a file instead of /dev/null.
QuillRun RunQuillWithInput(const std::vector<std::string>& args, const std::string& stdinFile,
                           const std::vector<std::string>& environment = {});

// The same with standard output on a pipe whose reading end is closed before quill starts, as
// when the program reading it has gone: out stays empty.
QuillRun RunQuillIntoClosedPipe(const std::vector<std::string>& args);

// The same with another build of quill, run directly: to hold two builds against each other.
QuillRun RunOtherQuill(const std::string& binary, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {});

// Starts quill in the background, standard input, output and error on /dev/null; returns its
// process id. WaitForQuill gives its exit code, or -1 when it did not exit normally.
int StartQuill(const std::vector<std::string>& args);
int WaitForQuill(int pid);

// The terminal's interrupt key (Ctrl-C), typed without a newline as an answer to a prompt.
inline const std::string INTERRUPT_KEY = "\x03";

// Runs quill on a pseudo-terminal, as a user at a keyboard: each line of `typed` is sent once
// `cue` (a password prompt by default) has appeared again. out holds everything the terminal
// showed; *echo, when given, tells whether the terminal echoes once quill has gone.
QuillRun RunQuillOnTerminal(const std::vector<std::string>& args,
                            const std::vector<std::string>& typed, bool* echo = nullptr,
                            const std::string& cue = "Password for");

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);
bool Exists(const std::string& path);  // without following a final link

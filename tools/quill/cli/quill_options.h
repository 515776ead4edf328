// The command line of quill: one command letter, its options, the archive and NAME patterns.
// Parsing is kept apart from running so the rules can be tested without an archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class QuillCommand { NONE, LIST, TEST, EXTRACT, PRINT, MOUNT };

enum class Overwrite {
    KEEP_AND_REPORT,  // the default: an existing file stays and is reported (asked on a terminal)
    ALWAYS,           // -o
    NEVER_SILENT,     // -n
    IF_OLDER,         // -u: replaced when it is older than the entry, else kept without a word
    RENAME,           // --rename: the entry is written beside it as "name (1).ext"
};

struct QuillOptions {
    QuillCommand command = QuillCommand::NONE;
    bool help = false;     // --help: print the help of the command (or the general one) and stop
    bool version = false;  // --version
    bool quiet = false;
    bool verbose = false;  // -v: the reader's check reports; l -v: the long listing too
    bool json = false;     // l --json, t --json
    bool junkPaths = false;
    Overwrite overwrite = Overwrite::KEEP_AND_REPORT;
    bool keepBroken = false;  // x --keep-broken: a damaged entry's decoded bytes stay
    bool hasPassword = false;
    std::string password;      // -P, --password; never printed
    std::string passwordFile;  // --password-file: its first line is the password
    int passwordFd = -1;       // --password-fd: the first line read from this descriptor
    std::string directory = ".";
    std::string charset = "CP949";
    std::string archive;
    std::vector<std::string> names;
    std::vector<std::string> excludes;  // -x, --exclude: patterns of entries left out
    bool ignoreCase = false;            // -C, --ignore-case: NAME and -x match in any case
    bool literal = false;               // --literal: NAME and -x are exact names
    int jobs = 0;             // t, x and p: entries worked on at once (-T, --jobs); 0: one per core
    bool foreground = false;  // mount -f
    bool nonEmpty = false;    // mount --nonempty: over a folder that holds something, or a mount
    std::uint64_t cacheBytes = 64ull * 1024 * 1024;  // mount --cache-size
};

constexpr int MAX_JOBS = 256;

// Fills *options from argv. Returns false with a message for the user in *error on a usage
// error. argv entries that held a password are overwritten so it lingers in no process listing
// longer than needed.
bool ParseQuillArguments(int argc, char** argv, QuillOptions* options, std::string* error);

// The help text: the general one for QuillCommand::NONE, else the command's own.
std::string QuillHelp(QuillCommand command);

// The FUSE side of `quill mount`: paths to tree nodes, reads to the entry readers, failures to
// error numbers and one log line per entry. The archive is opened, its tree built and its
// password settled before the process goes to the background, so every problem a user can act
// on is reported where they typed the command.
//
// Every entry is read through a reader of the library's (qm_reader), made on its first read
// and kept while the mount lives; the library lets any FUSE thread read through it, so reads
// of different entries run side by side and reads of one entry take turns there.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quill_archive.h"
#include "quill_decode.h"
#include "quill_messages.h"
#include "quill_mount.h"
#include "quill_mount_tree.h"
#include "quill_status.h"

namespace {

struct ReaderCloser {
    void operator()(qm_reader* reader) const { qm_reader_close(reader); }
};

struct EntryState {
    std::mutex lock;
    std::unique_ptr<qm_reader, ReaderCloser> reader;  // under lock
    int openFailure = QM_OK;                          // why no reader could be made
    std::string openFailureText;
    bool logged = false;
    std::atomic<bool> checkFailed{false};  // the reader's, for Open, which does not wait
};

struct MountState {
    const QuillOptions* options = nullptr;
    OpenedArchive archive;
    MountTree tree;
    PasswordSource* passwords = nullptr;
    std::mutex handleLock;  // the archive's handle, used by one thread at a time
    std::vector<std::unique_ptr<EntryState>> entries;  // per archive item, made on first read
    std::mutex entriesLock;
    bool foreground = false;
};

MountState* State() {
    return static_cast<MountState*>(fuse_get_context()->private_data);
}

void Log(const MountState& state, const std::string& text) {
    if (state.foreground) {
        std::fprintf(stderr, "quill: %s\n", text.c_str());
        std::fflush(stderr);
    } else {
        syslog(LOG_ERR, "%s", text.c_str());
    }
}

// The reader's check reports while serving, each logged with -v as `quill -v` prints them;
// without it the entry's own log line says what failed. Never on standard output: the
// background process has none, and in the foreground it would mix with nothing but noise.
void LogReaderCheck(void* context, const char* sourceName, int line) {
    const auto* state = static_cast<const MountState*>(context);
    if (!state->options->verbose) return;
    Log(*state, CheckReportText(sourceName, line));
}

// The entry's reader, or the reason there is none, in entry->openFailure (its text logged).
void MakeReader(MountState* state, std::size_t index, EntryState* entry) {
    const std::lock_guard<std::mutex> hold(state->handleLock);
    qm_archive* archive = state->archive.handle.get();
    qm_reader* reader = nullptr;
    const int result = qm_reader_open(&reader, archive, index);
    entry->reader.reset(reader);
    if (result == QM_OK) return;
    entry->openFailure = result;
    switch (result) {
        case QM_ERR_NO_PASSWORD:
            entry->openFailureText =
                "encrypted, and no password (give -P or set QUILL_PASSWORD when mounting)";
            break;
        case QM_ERR_WRONG_PASSWORD:
            entry->openFailureText = "wrong password";
            break;
        default:
            entry->openFailureText = qm_last_error_text(archive);
            break;
    }
}

EntryState* Entry(MountState* state, std::size_t index) {
    const std::lock_guard<std::mutex> hold(state->entriesLock);
    std::unique_ptr<EntryState>& slot = state->entries[index];
    if (slot == nullptr) slot = std::make_unique<EntryState>();
    return slot.get();
}

// ---- operations --------------------------------------------------------------------------------

void* Init(struct fuse_conn_info*, struct fuse_config* config) {
    // Nothing under the mount ever changes: the kernel may keep what it was given (Open says
    // so file by file; kernel_cache would say so for every file, even one found damaged).
    config->entry_timeout = 86400;
    config->attr_timeout = 86400;
    config->negative_timeout = 86400;
    return fuse_get_context()->private_data;
}

void Fill(const MountNode& node, struct stat* info) {
    std::memset(info, 0, sizeof *info);
    info->st_mode = node.directory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    info->st_nlink = node.directory ? 2 : 1;
    info->st_size = static_cast<off_t>(
        node.size > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : node.size);
    info->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
    info->st_mtime = node.mtime;
    info->st_ctime = node.mtime;
    info->st_atime = node.mtime;
    info->st_uid = getuid();
    info->st_gid = getgid();
}

int GetAttr(const char* path, struct stat* info, struct fuse_file_info*) {
    const MountNode* node = State()->tree.Find(path);
    if (node == nullptr) return -ENOENT;
    Fill(*node, info);
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
    const MountState& state = *State();
    const MountNode* node = state.tree.Find(path);
    if (node == nullptr) return -ENOENT;
    if (!node->directory) return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (std::uint32_t i = 0; i < node->childCount; ++i) {
        const MountNode& shown = state.tree.Node(state.tree.Child(*node, i));
        struct stat info;
        Fill(shown, &info);
        if (fill(buffer, state.tree.Name(shown), &info, 0, static_cast<fuse_fill_dir_flags>(0)) !=
            0) {
            break;
        }
    }
    return 0;
}

int Open(const char* path, struct fuse_file_info* file) {
    MountState* state = State();
    const MountNode* node = state->tree.Find(path);
    if (node == nullptr) return -ENOENT;
    if (node->directory) return -EISDIR;
    if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const auto index = static_cast<std::size_t>(node->item);
    file->fh = index;
    // The pages of a file read before its end showed its CRC wrong would still answer reads:
    // the kernel lets them go when it opens the file without keeping its cache.
    file->keep_cache = Entry(state, index)->checkFailed ? 0 : 1;
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
    MountState* state = State();
    const std::size_t index = static_cast<std::size_t>(file->fh);
    EntryState* entry = Entry(state, index);
    const std::lock_guard<std::mutex> hold(entry->lock);
    if (entry->reader == nullptr && entry->openFailure == QM_OK) MakeReader(state, index, entry);
    std::int64_t got = entry->openFailure;
    if (entry->reader != nullptr) {
        got = qm_reader_pread(entry->reader.get(), buffer, std::min<size_t>(size, 1u << 30),
                              static_cast<std::uint64_t>(offset));
    }
    if (got >= 0) return static_cast<int>(got);
    if (got == QM_ERR_CRC || got == QM_ERR_SIZE) entry->checkFailed = true;
    if (!entry->logged) {
        entry->logged = true;
        const std::string reason = entry->reader != nullptr
                                       ? qm_reader_error_text(entry->reader.get())
                                       : entry->openFailureText;
        Log(*state, std::string(state->archive.items[index].name) + ": " + reason);
    }
    return got == QM_ERR_NO_PASSWORD || got == QM_ERR_WRONG_PASSWORD ? -EACCES : -EIO;
}

int StatFs(const char*, struct statvfs* info) {
    std::memset(info, 0, sizeof *info);
    info->f_bsize = 4096;
    info->f_frsize = 4096;
    info->f_namemax = 1024;
    info->f_files = State()->tree.Count();
    return 0;
}

struct fuse_operations Operations() {
    struct fuse_operations operations = {};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.statfs = StatFs;
    return operations;
}

// ---- before serving ----------------------------------------------------------------------------

// The prompt runs before FUSE takes the signals: an interrupt there must give echo back.
struct termios promptTerminal;
volatile sig_atomic_t promptTerminalSaved = 0;

void EndAtPrompt(int signal) {
    if (promptTerminalSaved != 0) tcsetattr(STDIN_FILENO, TCSAFLUSH, &promptTerminal);
    const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(128 + signal);
}

void SettleMountPassword(MountState* state) {
    ArchiveItem* first = nullptr;
    for (ArchiveItem& item : state->archive.items) {
        if (!item.directory && item.entry.is_encrypted != 0) {
            first = &item;
            break;
        }
    }
    if (first == nullptr || state->passwords->Has()) return;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &promptTerminal) == 0) {
        promptTerminalSaved = 1;
    }
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::signal(number, EndAtPrompt);
    SettlePassword(state->archive.handle.get(), first, state->passwords);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::signal(number, SIG_DFL);
    if (!state->passwords->Has() && !state->options->quiet) {
        ReportError(std::string(first->name) +
                    ": encrypted entries can't be read without a password (give -P "
                    "or set QUILL_PASSWORD)");
    }
}

// fsname is an option value: commas and backslashes in the archive's path are escaped.
std::string EscapeOption(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ',' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Why mounting on `folder` would hide something, or empty when nothing would be hidden: files
// in it, or another file system mounted there (its device differs from its parent's).
std::string WhatMountingHides(const std::string& folder, const struct stat& info) {
    struct stat parent;
    if (folder != "/" && stat((folder + "/..").c_str(), &parent) == 0 &&
        parent.st_dev != info.st_dev) {
        return "something is mounted there already";
    }
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return "";  // the mount itself will say what is wrong
    std::string found;
    while (const struct dirent* item = readdir(listing)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
            found = "the folder is not empty";
            break;
        }
    }
    closedir(listing);
    return found;
}

}  // namespace

bool MountAvailable() {
    return true;
}

int RunMount(const QuillOptions& options, PasswordSource* passwords) {
    if (options.names.size() != 1) {
        ReportError(options.names.empty() ? "mount needs a folder to mount on: quill mount "
                                            "ARCHIVE DIR"
                                          : "mount takes one archive and one folder");
        return EXIT_USAGE;
    }
    char* resolved = realpath(options.names[0].c_str(), nullptr);
    struct stat folder;
    const bool found = resolved != nullptr && stat(resolved, &folder) == 0;
    if (!found || !S_ISDIR(folder.st_mode)) {
        // A mount whose process died stays in the way until it is taken down, and says only
        // ENOTCONN: name the remedy, which no other message would lead to.
        const int error = errno;
        std::string reason = found ? "not a folder" : std::strerror(error);
        if (!found && error == ENOTCONN) {
            reason += " (a mount whose process has ended is still there: fusermount3 -u " +
                      options.names[0] + ")";
        }
        ReportError(options.names[0] + ": can't mount here: " + reason);
        std::free(resolved);
        return EXIT_USAGE;
    }
    const std::string mountPoint = resolved;
    std::free(resolved);
    const std::string hidden = options.nonEmpty ? "" : WhatMountingHides(mountPoint, folder);
    if (!hidden.empty()) {
        ReportError(options.names[0] + ": can't mount here: " + hidden +
                    ", and the mount would hide it; --nonempty mounts all the same");
        return EXIT_USAGE;
    }

    auto state = std::make_unique<MountState>();
    state->options = &options;
    state->passwords = passwords;
    state->foreground = options.foreground;
    ExitStatus status;
    ArchiveSettings settings;
    settings.charset = options.charset;
    settings.cacheBytes = options.cacheBytes;
    if (!OpenArchive(options.archive, settings, &state->archive, &status, "showing")) {
        return status.Code();
    }
    struct stat archiveInfo;
    const std::time_t archiveTime =
        stat(options.archive.c_str(), &archiveInfo) == 0 ? archiveInfo.st_mtime : 0;
    std::vector<std::string> notes;
    state->tree.Build(state->archive.items, archiveTime, &notes);
    if (!options.quiet) {
        for (const std::string& note : notes)
            ReportError(note);
    }
    ShowReaderReports(options.verbose, options.quiet);
    SendReaderReportsTo(LogReaderCheck, state.get());
    SettleMountPassword(state.get());
    qm_set_password(state->archive.handle.get(), state->passwords->Get());
    state->entries.resize(state->archive.items.size());

    std::vector<std::string> words = {
        "quill", "-o",
        "ro,default_permissions,subtype=quill,fsname=" + EscapeOption(options.archive)};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const struct fuse_operations operations = Operations();
    struct fuse* fuse = fuse_new(&args, &operations, sizeof operations, state.get());
    fuse_opt_free_args(&args);
    if (fuse == nullptr) {
        ReportError("can't start FUSE");
        return EXIT_DAMAGED;
    }
    if (fuse_mount(fuse, mountPoint.c_str()) != 0) {
        ReportError(mountPoint + ": can't mount here (is /dev/fuse there, and fusermount3?)");
        fuse_destroy(fuse);
        return EXIT_DAMAGED;
    }
    if (!options.foreground) openlog("quill", LOG_PID, LOG_USER);
    if (fuse_daemonize(options.foreground ? 1 : 0) != 0) {
        fuse_unmount(fuse);
        fuse_destroy(fuse);
        return EXIT_DAMAGED;
    }
    if (options.verbose) Log(*state, "serving " + options.archive + " on " + mountPoint);
    struct fuse_session* session = fuse_get_session(fuse);
    fuse_set_signal_handlers(session);
    const int served = fuse_loop_mt(fuse, 0);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    if (options.verbose) Log(*state, "unmounted " + mountPoint);
    // A signal also ends the loop (with its number): that is an unmount like any other.
    return served >= 0 ? EXIT_ALL_OK : EXIT_DAMAGED;
}

// `quill x`: every selected entry becomes a file or folder under DIR. The order of checks per
// entry is the order of cost: the path is cleaned first, an existing file is dealt with before
// anything is decoded, and only a file that decoded and passed its CRC is renamed into place.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "quill_commands.h"
#include "quill_decode.h"
#include "quill_dos_time.h"
#include "quill_output.h"
#include "quill_paths.h"
#include "quill_sink.h"

namespace {

// DIR is the user's own choice: made with its parents when missing, like `mkdir -p`.
bool MakeDirectoryWithParents(const std::string& directory) {
    // The search starts at 1 so that the leading slash of an absolute path doesn't yield an empty
    // prefix. For "a/b/c" the prefixes are "a", "a/b" and, when no slash is left, the whole
    // string.
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string prefix = directory.substr(0, slash);
        // EEXIST is accepted for anything of that name, even a file; opening the folder afterwards
        // is what finds that out.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Folder times are set at the end: creating the files inside would change them again.
struct FolderTime {
    // Kept as cleaned components rather than an open descriptor, so an archive with many folders
    // doesn't use up descriptors; SetFolderTimes opens each folder again.
    std::vector<std::string> components;
    std::time_t mtime;
};

// Carries one run of the command: Run opens the target folder, passes each selected item through
// Extract to MakeFolder or ExtractFile, and sets folder times last. A problem with one entry
// raises the exit status and the run goes on; only a target folder that can't be opened ends it.
class Extractor {
  public:
    explicit Extractor(CommandContext* context)
        : context_(*context),
          options_(context->options),
          progress_(ProgressWanted(context->options), SelectedBytes(*context)) {}

    void Run() {
        std::string error;
        struct stat info;
        // Only ENOENT leads to making the folder. Any other trouble, such as a file of that name,
        // is left for folder_.Open to report.
        const bool missing = stat(options_.directory.c_str(), &info) != 0 && errno == ENOENT;
        if ((missing && !MakeDirectoryWithParents(options_.directory)) ||
            !folder_.Open(options_.directory, &error)) {
            // Empty when MakeDirectoryWithParents failed, since it reports through errno only;
            // errno must therefore still be untouched here.
            if (error.empty()) error = std::strerror(errno);
            Problem(options_.directory, "can't extract into this folder: " + error, EXIT_DAMAGED);
            return;
        }
        for (ArchiveItem* item : context_.selected)
            Extract(item);
        SetFolderTimes();
        progress_.Clear();
    }

  private:
    // Shown even with the quiet option, unlike Note. The progress line is passed along so that the
    // message and the line don't mix.
    void Problem(const std::string& name, const std::string& text, int code) {
        context_.status.Raise(code);
        Say(&progress_, stderr, "quill: " + name + ": " + text);
    }

    void Note(const std::string& text) {
        if (!options_.quiet) Say(&progress_, stdout, text);
    }

    void Extract(ArchiveItem* item) {
        const CleanPath path = CleanEntryPath(item->name, options_.junkPaths);
        if (path.components.empty()) {
            // A folder entry that cleans to nothing without anything being stripped just stands
            // for the target folder itself, so it is passed over in silence. A file in that
            // position has no name to be written under and is reported.
            if (path.Stripped() || !item->directory) {
                Problem(item->name, "no usable path is left; skipped", EXIT_WARNING);
            }
            return;
        }
        const std::string target = JoinPath(path.components);
        if (path.Stripped()) {
            Problem(item->name, "stripped " + DescribeStripped(path) + "; extracting as " + target,
                    EXIT_WARNING);
        }
        if (item->directory) {
            // With junkPaths files lose their folders, so folder entries have nothing to hold and
            // are ignored without a message.
            if (!options_.junkPaths) MakeFolder(item, path, target);
            return;
        }
        ExtractFile(item, path, target);
    }

    void MakeFolder(ArchiveItem* item, const CleanPath& path, const std::string& target) {
        std::string error;
        const UniqueFd folder = folder_.OpenFolder(path.components, path.components.size(), &error);
        if (folder.Get() < 0) {
            Problem(target, error, EXIT_DAMAGED);
            return;
        }
        Note("   creating: " + target + "/");
        std::time_t mtime;
        // A folder whose recorded time can't be converted keeps the time the system gave it.
        if (DosTimeToUnix(item->record->dosDateTime, &mtime)) {
            folderTimes_.push_back({path.components, mtime});
        }
    }

    void ExtractFile(ArchiveItem* item, const CleanPath& path, const std::string& target) {
        std::string error;
        // Opens the parent only: for "a/b/c.txt" that is the first two components, and the last
        // one becomes the file name.
        UniqueFd folder = folder_.OpenFolder(path.components, path.components.size() - 1, &error);
        if (folder.Get() < 0) {
            Problem(target, error, EXIT_DAMAGED);
            return;
        }
        const std::string& fileName = path.components.back();
        // This early look spares decoding a file that would not be kept. It is skipped with
        // ALWAYS, where Commit replaces whatever is there.
        if (options_.overwrite != Overwrite::ALWAYS &&
            LookAt(folder.Get(), fileName) == Existing::SOMETHING) {
            KeptExisting(target);
            return;
        }
        OutputFile file;
        // The folder's descriptor moves into the output file here, so `folder` must not be used
        // after this line.
        if (!file.Create(std::move(folder), fileName, &error)) {
            Problem(target, error, EXIT_DAMAGED);
            return;
        }
        Note(" extracting: " + target);
        CTorvex& reader = *context_.archive.reader;
        FdSink sink(file.Fd(), &progress_);
        const DecodeResult result = DecodeItem(&reader, item, &context_.passwords, &sink);
        if (result != DecodeResult::OK) {
            // Drops the partly written file, so a failed decode leaves nothing under the target
            // name and an existing file there stays as it was.
            file.Discard();
            Problem(target, DecodeFailureText(reader, sink, result),
                    DecodeFailureExitCode(reader, sink, result));
            return;
        }
        std::time_t mtime = 0;
        const bool hasTime = DosTimeToUnix(item->record->dosDateTime, &mtime);
        // The first argument allows replacing. Without it, a file that appeared during decoding
        // gives EXISTS, and the entry ends like one caught by the early look. When hasTime is
        // false, mtime is just a placeholder.
        switch (file.Commit(options_.overwrite == Overwrite::ALWAYS, hasTime, mtime, &error)) {
            case OutputFile::COMMITTED:
                break;
            case OutputFile::EXISTS:
                KeptExisting(target);
                break;
            case OutputFile::FAILED:
                Problem(target, error, EXIT_DAMAGED);
                break;
        }
    }

    // Reached from both the early look and Commit. NEVER_SILENT leaves the exit status alone as
    // well as printing nothing; otherwise a kept file raises EXIT_WARNING.
    void KeptExisting(const std::string& target) {
        if (options_.overwrite == Overwrite::NEVER_SILENT) return;
        Problem(target, "exists; not overwritten (-o overwrites, -n skips silently)", EXIT_WARNING);
    }

    void SetFolderTimes() {
        std::string error;
        // The order within the list doesn't matter for parents and children, since setting a
        // folder's times doesn't change its parent's modification time. If a folder is listed
        // twice, the later entry's time stays.
        for (const FolderTime& entry : folderTimes_) {
            const UniqueFd folder =
                folder_.OpenFolder(entry.components, entry.components.size(), &error);
            // Times are a finishing touch: a folder that can't be opened again is skipped, with no
            // message and no change to the exit status.
            if (folder.Get() < 0) continue;
            // Access and modification time both get the entry's time, in whole seconds.
            const struct timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
            futimens(folder.Get(), times);
        }
    }

    CommandContext& context_;
    const QuillOptions& options_;
    Progress progress_;
    OutputFolder folder_;
    std::vector<FolderTime> folderTimes_;
};

}  // namespace

void RunExtract(CommandContext* context) {
    Extractor(context).Run();
}

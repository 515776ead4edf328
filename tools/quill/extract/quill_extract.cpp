// `quill x`: every selected entry becomes a file or folder under DIR. The order of checks per
// entry is the order of cost: the path is cleaned first, an existing file is dealt with before
// anything is decoded, and only a file that decoded and passed its CRC gets its final name.
// Entries are extracted by several workers at once (quill_workers.h); folders are made with
// mkdirat, which a worker that loses the race answers with EEXIST, and each file is written
// unseen until it is named, so workers only meet where two entries' paths do.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "quill_commands.h"
#include "quill_decode.h"
#include "quill_dos_time.h"
#include "quill_messages.h"
#include "quill_output.h"
#include "quill_overwrite.h"
#include "quill_paths.h"
#include "quill_sink.h"
#include "quill_workers.h"

namespace {

// Folder times are set at the end: creating the files inside would change them again.
struct FolderTime {
    std::vector<std::string> components;
    std::time_t mtime;
};

// Entries whose paths meet must be written in archive order, or the outcome would depend on
// which worker is faster: of two files with one name, which is kept; of a file "a" and an
// entry under "a/", which one fails. Per entry: how many leading entries must be finished
// before it starts (the one it meets last, and everything before that), whether it is the
// first to use its path at all, and whether its folder is another than the entry before's.
struct PathMeetings {
    EntryOrder order;
    std::vector<bool> firstAtPath;  // no earlier entry is at this path or inside it
};

// Each path is a node: its folder's node and its last part's key. Holding every prefix of
// every path as a string of its own would cost the square of a path's depth, which a hostile
// name of 16,000 one-letter parts turns into gigabytes; this way a path costs one node per
// part, as long as its name.
struct PathNodeKey {
    std::size_t parent;
    std::string part;
    bool operator==(const PathNodeKey& other) const {
        return parent == other.parent && part == other.part;
    }
};

struct PathNodeHash {
    std::size_t operator()(const PathNodeKey& key) const {
        return std::hash<std::string>()(key.part) ^ (key.parent * 0x9E3779B97F4A7C15ull);
    }
};

PathMeetings MeetingPaths(const std::vector<ArchiveItem*>& selected, bool junkPaths) {
    PathMeetings meetings;
    std::vector<std::size_t>& startsAfter = meetings.order.startsAfter;
    startsAfter.assign(selected.size(), 0);
    meetings.order.newFolder.assign(selected.size(), false);
    meetings.firstAtPath.assign(selected.size(), true);
    constexpr std::size_t ROOT = 0;
    std::unordered_map<PathNodeKey, std::size_t, PathNodeHash> nodes;
    // Per node: 1 + index of the last file there, 1 + index of the last entry at or in it.
    std::vector<std::size_t> fileAt(1, 0);
    std::vector<std::size_t> usedAt(1, 0);
    std::size_t lastFolder = ROOT;
    std::vector<std::size_t> chain;
    for (std::size_t index = 0; index < selected.size(); ++index) {
        const CleanPath path = CleanEntryPath(selected[index]->name.data(), junkPaths);
        if (path.components.empty()) continue;
        chain.clear();
        std::size_t at = ROOT;
        for (const std::string& component : path.components) {
            const auto inserted = nodes.emplace(PathNodeKey{at, PathKey(component)}, fileAt.size());
            if (inserted.second) {
                fileAt.push_back(0);
                usedAt.push_back(0);
            }
            at = inserted.first->second;
            chain.push_back(at);
            startsAfter[index] = std::max(startsAfter[index], fileAt[at]);
        }
        const std::size_t folder = chain.size() > 1 ? chain[chain.size() - 2] : ROOT;
        meetings.order.newFolder[index] = folder != lastFolder;
        lastFolder = folder;
        const bool file = !selected[index]->directory;
        if (usedAt[at] != 0) meetings.firstAtPath[index] = false;
        if (file) startsAfter[index] = std::max(startsAfter[index], usedAt[at]);
        for (const std::size_t node : chain)
            usedAt[node] = index + 1;
        if (file) fileAt[at] = index + 1;
    }
    return meetings;
}

class Extractor {
  public:
    explicit Extractor(CommandContext* context)
        : context_(*context),
          options_(context->options),
          progress_(ProgressWanted(context->options), SelectedBytes(*context)) {}

    void Run() {
        std::string error;
        const std::string directory = Directory();
        if (!MakeMissingFolder(directory, &error) || !folder_.Open(directory, &error)) {
            context_.status.Raise(EXIT_DAMAGED);
            Say(&progress_, stderr,
                "quill: " + directory + ": can't extract into this folder: " + error);
            return;
        }
        // The local-time conversion reads the zone settings, which workers should not do at
        // once: the times are taken here, before they start.
        for (const ArchiveItem* item : context_.selected) {
            std::time_t mtime = 0;
            const bool known = DosTimeToUnix(item->entry.dos_time, &mtime);
            mtimes_.push_back(known ? std::optional<std::time_t>(mtime) : std::nullopt);
        }
        folderTimes_.resize(context_.selected.size());
        PathMeetings meetings = MeetingPaths(context_.selected, options_.junkPaths);
        firstAtPath_ = std::move(meetings.firstAtPath);
        RunEntries(&context_, &progress_, meetings.order,
                   [this](const EntryJob& job) { Extract(job); });
        SetFolderTimes();
        progress_.Clear();
        if (!options_.quiet && !context_.archive.nothingRead) {
            Say(nullptr, stdout,
                ExtractSummary(files_, extracted_, kept_, ArchiveLabel(context_), directory));
        }
    }

  private:
    // DIR, or with -s the folder of the archive's own inside it, unless its entries already
    // bring one.
    std::string Directory() {
        if (!options_.ownFolder) return options_.directory;
        std::vector<CleanPath> paths;
        for (const ArchiveItem* item : context_.selected) {
            paths.push_back(CleanEntryPath(item->name.data(), options_.junkPaths));
            paths.back().directory = paths.back().directory || item->directory;
        }
        if (InOneTopFolder(paths)) return options_.directory;
        std::string directory = options_.directory;
        if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') {
            directory += '/';
        }
        directory += OwnFolderName(options_.archive);
        if (!options_.quiet) Say(nullptr, stdout, "Extracting into " + directory);
        return directory;
    }

    static void Problem(const EntryJob& job, const std::string& name, const std::string& text,
                        int code) {
        job.report->Raise(code);
        job.report->Err("quill: " + name + ": " + text);
    }

    void Note(const EntryJob& job, const std::string& text) const {
        if (!options_.quiet) job.report->Out(text);
    }

    // A stream's entries are known only as they come, one at a time: what was worked out for
    // the whole list beforehand is worked out for each as it comes, and since no list says
    // which paths are met first, every path is looked at before it is written.
    void ComeAcross(const EntryJob& job) {
        if (job.index < mtimes_.size()) return;
        std::time_t mtime = 0;
        const bool known = DosTimeToUnix(job.item->entry.dos_time, &mtime);
        mtimes_.push_back(known ? std::optional<std::time_t>(mtime) : std::nullopt);
        firstAtPath_.push_back(false);
        folderTimes_.emplace_back();
    }

    void Extract(const EntryJob& job) {
        ComeAcross(job);
        const ArchiveItem& item = *job.item;
        if (!item.directory) ++files_;
        const CleanPath path = CleanEntryPath(item.name.data(), options_.junkPaths);
        if (path.components.empty()) {
            if (path.Stripped() || path.Renamed() || !item.directory) {
                Problem(job, std::string(item.name), "no usable path is left; skipped",
                        EXIT_WARNING);
            }
            return;
        }
        const std::string& target = path.joined;
        if (path.Stripped() || path.Renamed()) {
            Problem(job, std::string(item.name),
                    DescribeChanges(path) + "; extracting as " + target, EXIT_WARNING);
        }
        if (item.directory) {
            if (!options_.junkPaths) MakeFolder(job, path, target);
            return;
        }
        ExtractFile(job, path, target);
    }

    void MakeFolder(const EntryJob& job, const CleanPath& path, const std::string& target) {
        std::string error;
        const OpenedFolder folder =
            folder_.OpenFolder(path.components, path.components.size(), &error);
        if (folder.Fd() < 0) {
            Problem(job, target, error, EXIT_DAMAGED);
            return;
        }
        Note(job, "   creating: " + target + "/");
        if (mtimes_[job.index])
            folderTimes_[job.index] = FolderTime{path.components, *mtimes_[job.index]};
    }

    void ExtractFile(const EntryJob& job, const CleanPath& path, const std::string& cleaned) {
        std::string error;
        OpenedFolder folder =
            folder_.OpenFolder(path.components, path.components.size() - 1, &error);
        if (folder.Fd() < 0) {
            Problem(job, cleaned, error, EXIT_DAMAGED);
            return;
        }
        std::string fileName = path.components.back();
        std::string target = cleaned;
        bool replace = mode_ == Overwrite::ALWAYS;
        // In a folder this run made, only an earlier entry could have put something here; anyone
        // else who did is still caught by the final step, which never replaces.
        const bool mayExist = !folder.madeHere || !firstAtPath_[job.index];
        if (!replace && mayExist && LookAt(folder, fileName) == Existing::SOMETHING) {
            switch (AboutExisting(job, folder, fileName, target)) {
                case Choice::KEEP:
                    KeptExisting(job, target);
                    return;
                case Choice::KEEP_QUIETLY:
                    KeptExisting(job, target, true);
                    return;
                case Choice::REPLACE:
                    replace = true;
                    break;
                case Choice::RENAME:
                    fileName = FreeNameBeside(fileName, [&](const std::string& name) {
                        return LookAt(folder, name) == Existing::SOMETHING;
                    });
                    target = cleaned.substr(0, cleaned.size() - path.components.back().size()) +
                             fileName;
                    break;
            }
        }
        OutputFile file;
        if (!file.Create(folder, fileName, replace, &error)) {
            Problem(job, target, error, EXIT_DAMAGED);
            return;
        }
        file.KeepAttributes(job.item->entry.attributes);
        const EntrySource& archive = *job.source;
        FdSink sink(file.Fd(), &progress_);
        const DecodeResult result =
            DecodeItem(job.source, job.item, &context_.passwords, job.mayPrompt, &sink);
        if (result != DecodeResult::OK) {
            const std::string reason = (DecodeSkipped(archive, sink, result) ? "skipped: " : "") +
                                       DecodeFailureText(archive, sink, result);
            const int code = DecodeFailureExitCode(archive, sink, result);
            if (!options_.keepBroken || !DecodedSomethingBroken(archive, sink, result)) {
                file.Discard();
                Problem(job, target, reason, code);
                return;
            }
            Problem(job, target, reason + "; kept what was decoded (--keep-broken)", code);
        }
        const std::optional<std::time_t> mtime = mtimes_[job.index];
        switch (file.Commit(mtime.has_value(), mtime.value_or(0), &error)) {
            case OutputFile::COMMITTED:
                if (result == DecodeResult::OK) {
                    ++extracted_;
                    Note(job, " extracting: " + target);
                }
                break;
            case OutputFile::EXISTS:
                KeptExisting(job, target);
                break;
            case OutputFile::FAILED:
                Problem(job, target, error, EXIT_DAMAGED);
                break;
        }
    }

    enum class Choice { KEEP, KEEP_QUIETLY, REPLACE, RENAME };

    // What becomes of the file that stands where the entry goes: the command line's choice,
    // else the user's answer on a terminal, else it stays and is reported.
    Choice AboutExisting(const EntryJob& job, const OpenedFolder& folder,
                         const std::string& fileName, const std::string& target) {
        // One question at a time; an answer for all files changes the mode for those waiting.
        std::unique_lock<std::mutex> asking(askLock_, std::defer_lock);
        if (canAsk_ && mode_ == Overwrite::KEEP_AND_REPORT) asking.lock();
        switch (mode_.load()) {
            case Overwrite::ALWAYS:
                return Choice::REPLACE;
            case Overwrite::NEVER_SILENT:
                return Choice::KEEP_QUIETLY;
            case Overwrite::RENAME:
                return Choice::RENAME;
            case Overwrite::IF_OLDER: {
                const std::optional<std::time_t>& entryTime = mtimes_[job.index];
                std::time_t existing = 0;
                const bool older =
                    entryTime && ModifiedTime(folder, fileName, &existing) && existing < *entryTime;
                return older ? Choice::REPLACE : Choice::KEEP_QUIETLY;
            }
            case Overwrite::KEEP_AND_REPORT:
                break;
        }
        if (!asking.owns_lock() || !canAsk_) return Choice::KEEP;
        OverwriteAnswer answer = OverwriteAnswer::UNANSWERED;
        progress_.WithLineCleared([&] { answer = AskAboutExisting(target); });
        switch (answer) {
            case OverwriteAnswer::YES:
                return Choice::REPLACE;
            case OverwriteAnswer::NO:
                return Choice::KEEP_QUIETLY;
            case OverwriteAnswer::ALL:
                mode_ = Overwrite::ALWAYS;
                return Choice::REPLACE;
            case OverwriteAnswer::NONE:
                mode_ = Overwrite::NEVER_SILENT;
                return Choice::KEEP_QUIETLY;
            case OverwriteAnswer::RENAME:
                return Choice::RENAME;
            case OverwriteAnswer::UNANSWERED:
                break;
        }
        canAsk_ = false;  // no one is there to answer the next question either
        return Choice::KEEP;
    }

    void KeptExisting(const EntryJob& job, const std::string& target, bool quietly = false) {
        ++kept_;
        if (quietly || mode_ == Overwrite::NEVER_SILENT || mode_ == Overwrite::IF_OLDER) return;
        Problem(job, target, "exists; not overwritten (-o overwrites, --rename writes beside it)",
                EXIT_WARNING);
    }

    void SetFolderTimes() {
        std::string error;
        for (const std::optional<FolderTime>& entry : folderTimes_) {
            if (!entry) continue;
            const OpenedFolder folder =
                folder_.OpenFolder(entry->components, entry->components.size(), &error);
            if (folder.Fd() < 0) continue;
            SetFolderTime(folder, entry->mtime);
        }
    }

    CommandContext& context_;
    const QuillOptions& options_;
    Progress progress_;
    OutputFolder folder_;
    std::vector<std::optional<std::time_t>> mtimes_;  // per selected entry
    std::vector<bool> firstAtPath_;                   // per selected entry
    // Per selected entry, filled by whichever worker takes it; applied in archive order.
    std::vector<std::optional<FolderTime>> folderTimes_;
    std::atomic<std::size_t> files_{0};      // files among the entries
    std::atomic<std::size_t> extracted_{0};  // files written whole
    std::atomic<std::size_t> kept_{0};       // existing files left as they were
    // How existing files are dealt with: the command line's choice, until an answer for all.
    std::atomic<Overwrite> mode_{options_.overwrite};
    std::atomic<bool> canAsk_{options_.overwrite == Overwrite::KEEP_AND_REPORT &&
                              CanAskAboutExisting()};
    std::mutex askLock_;
};

}  // namespace

void RunExtract(CommandContext* context) {
    Extractor(context).Run();
}

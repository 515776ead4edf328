// `quill x`: every selected entry becomes a file or folder under DIR. The order of checks per
// entry is the order of cost: the path is cleaned first, an existing file is dealt with before
// anything is decoded, and only a file that decoded and passed its CRC gets its final name.
// Entries are extracted by several workers at once (quill_workers.h); folders are made with
// mkdirat, which a worker that loses the race answers with EEXIST, and each file is written
// unseen until it is named, so workers only meet where two entries' paths do.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "quill_commands.h"
#include "quill_decode.h"
#include "quill_dos_time.h"
#include "quill_output.h"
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

PathMeetings MeetingPaths(const std::vector<ArchiveItem*>& selected, bool junkPaths) {
    PathMeetings meetings;
    std::vector<std::size_t>& startsAfter = meetings.order.startsAfter;
    startsAfter.assign(selected.size(), 0);
    meetings.order.newFolder.assign(selected.size(), false);
    meetings.firstAtPath.assign(selected.size(), true);
    std::string lastFolder;
    std::unordered_map<std::string, std::size_t> fileAt;  // path: 1 + index of the last file there
    std::unordered_map<std::string, std::size_t>
        usedAt;  // path: 1 + index of the last entry at or in it
    const auto meet = [](const std::unordered_map<std::string, std::size_t>& map,
                         const std::string& path, std::size_t* after) {
        const auto found = map.find(path);
        if (found != map.end()) *after = std::max(*after, found->second);
    };
    for (std::size_t index = 0; index < selected.size(); ++index) {
        const CleanPath path = CleanEntryPath(selected[index]->name.data(), junkPaths);
        std::vector<std::string> prefixes;
        for (const std::string& component : path.components) {
            const std::string key = PathKey(component);
            prefixes.push_back(prefixes.empty() ? key : prefixes.back() + "/" + key);
            meet(fileAt, prefixes.back(), &startsAfter[index]);
        }
        if (prefixes.empty()) continue;
        const std::string folder = prefixes.size() > 1 ? prefixes[prefixes.size() - 2] : "";
        meetings.order.newFolder[index] = folder != lastFolder;
        lastFolder = folder;
        const bool file = !selected[index]->directory;
        if (usedAt.count(prefixes.back()) != 0) meetings.firstAtPath[index] = false;
        if (file) meet(usedAt, prefixes.back(), &startsAfter[index]);
        for (const std::string& prefix : prefixes)
            usedAt[prefix] = index + 1;
        if (file) fileAt[prefixes.back()] = index + 1;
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
            Say(&progress_, stderr, "quill: " + directory + ": can't extract into this folder: " + error);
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

    void Extract(const EntryJob& job) {
        const ArchiveItem& item = *job.item;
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

    void ExtractFile(const EntryJob& job, const CleanPath& path, const std::string& target) {
        std::string error;
        OpenedFolder folder =
            folder_.OpenFolder(path.components, path.components.size() - 1, &error);
        if (folder.Fd() < 0) {
            Problem(job, target, error, EXIT_DAMAGED);
            return;
        }
        const std::string& fileName = path.components.back();
        const bool replace = options_.overwrite == Overwrite::ALWAYS;
        // In a folder this run made, only an earlier entry could have put something here; anyone
        // else who did is still caught by the final step, which never replaces.
        const bool mayExist = !folder.madeHere || !firstAtPath_[job.index];
        if (!replace && mayExist && LookAt(folder, fileName) == Existing::SOMETHING) {
            KeptExisting(job, target);
            return;
        }
        OutputFile file;
        if (!file.Create(folder, fileName, replace, &error)) {
            Problem(job, target, error, EXIT_DAMAGED);
            return;
        }
        Note(job, " extracting: " + target);
        const qm_archive* archive = job.archive;
        FdSink sink(file.Fd(), &progress_);
        const DecodeResult result =
            DecodeItem(job.archive, job.item, &context_.passwords, job.mayPrompt, &sink);
        if (result != DecodeResult::OK) {
            const std::string reason = DecodeFailureText(archive, sink, result);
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
                break;
            case OutputFile::EXISTS:
                KeptExisting(job, target);
                break;
            case OutputFile::FAILED:
                Problem(job, target, error, EXIT_DAMAGED);
                break;
        }
    }

    void KeptExisting(const EntryJob& job, const std::string& target) const {
        if (options_.overwrite == Overwrite::NEVER_SILENT) return;
        Problem(job, target, "exists; not overwritten (-o overwrites, -n skips silently)",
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
};

}  // namespace

void RunExtract(CommandContext* context) {
    Extractor(context).Run();
}

// Writing into the extraction folder without ever following a symbolic link that is already
// there. Paths are never handed to the OS whole: from a descriptor of DIR each folder is made
// and opened one component at a time with O_NOFOLLOW, so a link planted as "DIR/a" (pointing
// anywhere) stops the entry instead of redirecting it. A file is written where no one can see
// it and given its final name only once it decoded and checked, so a failed entry leaves
// nothing behind and never spoils a file it would have replaced.
//
// Windows (system/quill_output_win32.cpp) has no calls relative to a folder's handle, so there each
// folder is named by its full path in the \\?\ form, and held open while in use without
// letting anyone delete or rename it: a folder checked to be no link or junction cannot be
// swapped for one behind our back. A file is written under a temporary name beside its final
// one.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A descriptor that closes itself.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    int Release();
    void Reset();

  private:
    int fd_ = -1;
};

enum class Existing { NOTHING, SOMETHING };

// The DOS attribute bits an entry may carry besides the folder bit, as x applies them.
constexpr std::uint8_t DOS_READ_ONLY = 0x01;
constexpr std::uint8_t DOS_HIDDEN = 0x02;  // Windows only
constexpr std::uint8_t DOS_SYSTEM = 0x04;  // Windows only

// An opened folder, shared by every file being written in it: the descriptor stays open while
// anyone still needs it, without a copy of it per file.
struct OpenedFolder {
    std::shared_ptr<const UniqueFd> handle;  // null when the folder could not be opened
    // This run made the folder, so it held nothing but what this run put there since (or what
    // someone put there behind our back, which the final no-replace step still refuses).
    bool madeHere = false;
    std::wstring path;  // Windows: the full path in the \\?\ form; empty elsewhere

    int Fd() const { return handle ? handle->Get() : -1; }
};

// DIR is the user's own choice: made with its parents when missing, like `mkdir -p`. False
// with the reason when it is missing and could not be made.
bool MakeMissingFolder(const std::string& directory, std::string* error);

class OutputFolder {
  public:
    OutputFolder() = default;
    ~OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens DIR itself; DIR is the user's choice, so a link there is followed.
    bool Open(const std::string& directory, std::string* error);

    // Opens the folder made of the first `count` components, creating what is missing.
    OpenedFolder OpenFolder(const std::vector<std::string>& components, std::size_t count,
                            std::string* error) const;

  private:
    OpenedFolder WalkFolders(const std::vector<std::string>& components, std::size_t count,
                             std::string* error) const;

    std::shared_ptr<const UniqueFd> root_;
    std::wstring rootPath_;  // as OpenedFolder::path
    // Folders already made and opened, by their path under DIR: the entries of one folder come
    // one after another, and each would otherwise walk and make its folders again. The
    // descriptor stays the folder that was checked when it was opened, so a link put in its
    // place later is never followed. A few dozen at most, so the descriptors stay few.
    mutable std::mutex cacheLock_;
    mutable std::map<std::string, OpenedFolder> opened_;
};

// Whether anything (file, folder, link) stands under `name` in the folder.
Existing LookAt(const OpenedFolder& folder, const std::string& name);

// The modification time of what stands under `name` in the folder (a link's own); false when
// nothing does or it can't be read.
bool ModifiedTime(const OpenedFolder& folder, const std::string& name, std::time_t* mtime);

// The folder's modification and access time; nothing happens when it can't be set.
void SetFolderTime(const OpenedFolder& folder, std::time_t mtime);

// One file being written in its folder until Commit. Where the file system allows, the file
// has no name at all until then (O_TMPFILE): nothing to clean up after a failure or a signal,
// and the final link fails when the name is taken, link or not. Otherwise, and when an
// existing file is to be replaced, it has a temporary name that the signal thread knows.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // With replace false, an existing file under the final name wins at Commit.
    bool Create(const OpenedFolder& folder, const std::string& finalName, bool replace,
                std::string* error);
    int Fd() const { return file_.Get(); }

    // The entry's DOS attributes, applied at Commit once the data is written: read-only as
    // the file's mode on POSIX (no write bits) and as the attribute on Windows, where hidden
    // and system are set too.
    void KeepAttributes(std::uint8_t dosAttributes) { dosAttributes_ = dosAttributes; }

    enum CommitResult { COMMITTED, EXISTS, FAILED };
    // Sets the time stamp (when hasTime), closes the file and gives it the final name; when the
    // name is taken and replace was false, EXISTS, and the file is gone.
    CommitResult Commit(bool hasTime, std::time_t mtime, std::string* error);

    // Removes the file being written, if any.
    void Discard();

  private:
    bool CreateUnnamed();
    bool CreateNamed(std::string* error);
    CommitResult CommitUnnamed(std::string* error);
    CommitResult CommitNamed(std::string* error);

    std::shared_ptr<const UniqueFd> folder_;
    std::wstring folderPath_;  // as OpenedFolder::path
    UniqueFd file_;
    bool replace_ = false;
    bool unnamed_ = false;
    std::uint8_t dosAttributes_ = 0;
    std::string tempName_;
    std::string finalName_;
};

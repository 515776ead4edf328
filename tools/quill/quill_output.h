// Writing into the extraction folder without ever following a symbolic link that is already
// there. Paths are never handed to the OS whole: from a descriptor of DIR each folder is made
// and opened one component at a time with O_NOFOLLOW, so a link planted as "DIR/a" (pointing
// anywhere) stops the entry instead of redirecting it. A file is written under a temporary
// name and renamed into place only once it decoded and checked, so a failed entry leaves
// nothing behind and never spoils a file it would have replaced.
#pragma once

#include <ctime>
#include <map>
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

class OutputFolder {
  public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens DIR itself; DIR is the user's choice, so a link there is followed.
    bool Open(const std::string& directory, std::string* error);

    // Opens the folder made of the first `count` components, creating what is missing.
    UniqueFd OpenFolder(const std::vector<std::string>& components, std::size_t count,
                        std::string* error) const;

  private:
    void ForgetFolders() const;
    UniqueFd WalkFolders(const std::vector<std::string>& components, std::size_t count,
                         std::string* error) const;

    UniqueFd root_;
    // Folders already made and opened, by their path under DIR: the entries of one folder come
    // one after another, and each would otherwise walk and make its folders again. The
    // descriptor stays the folder that was checked when it was opened, so a link put in its
    // place later is never followed. A few dozen at most, so the descriptors stay few.
    mutable std::mutex cacheLock_;
    mutable std::map<std::string, int> opened_;
};

// Whether anything (file, folder, link) stands under `name` in the folder.
Existing LookAt(int folderFd, const std::string& name);

// One file being written: a temporary name in its folder until Commit.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(UniqueFd folder, const std::string& finalName, std::string* error);
    int Fd() const { return file_.Get(); }

    enum CommitResult { COMMITTED, EXISTS, FAILED };
    // Sets the time stamp (when hasTime), closes the file and renames it to the final name;
    // with replace false an existing file wins (EXISTS) and the temporary one is removed.
    CommitResult Commit(bool replace, bool hasTime, std::time_t mtime, std::string* error);

    // Removes the temporary file, if any.
    void Discard();

  private:
    UniqueFd folder_;
    UniqueFd file_;
    std::string tempName_;
    std::string finalName_;
};

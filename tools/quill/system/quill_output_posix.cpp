#include "quill_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quill_interrupts_posix.h"

namespace {

std::string Reason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A folder step that refuses links.
int OpenChildFolder(int parent, const std::string& name) {
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Linux answers a link under O_DIRECTORY | O_NOFOLLOW with ENOTDIR, others with ELOOP.
std::string StepError(int parent, const std::string& name) {
    if (errno != ELOOP && errno != ENOTDIR) return Reason("'" + name + "'");
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return "'" + name + "' is a symbolic link; not followed";
    }
    return "'" + name + "' exists and is not a folder";
}

bool RenameNoReplace(int folder, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A file system without the flag: a hard link fails when the name is taken.
    if (linkat(folder, from, folder, to, 0) != 0) return false;
    unlinkat(folder, from, 0);
    return true;
}

}  // namespace

void UniqueFd::Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool OutputFolder::Open(const std::string& directory, std::string* error) {
    auto root =
        std::make_shared<UniqueFd>(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root->Get() < 0) {
        *error = Reason(directory);
        return false;
    }
    root_ = std::move(root);
    return true;
}

OpenedFolder OutputFolder::WalkFolders(const std::vector<std::string>& components,
                                       std::size_t count, std::string* error) const {
    std::shared_ptr<const UniqueFd> folder = root_;
    bool made = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = components[i];
        made = mkdirat(folder->Get(), name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) {
            *error = Reason("can't make folder '" + name + "'");
            return OpenedFolder();
        }
        auto child = std::make_shared<UniqueFd>(OpenChildFolder(folder->Get(), name));
        if (child->Get() < 0) {
            *error = StepError(folder->Get(), name);
            return OpenedFolder();
        }
        folder = std::move(child);
    }
    return OpenedFolder{std::move(folder), made, {}};
}

bool MakeMissingFolder(const std::string& directory, std::string* error) {
    struct stat info;
    if (stat(directory.c_str(), &info) == 0 || errno != ENOENT) return true;
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string prefix = directory.substr(0, slash);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

Existing LookAt(const OpenedFolder& folder, const std::string& name) {
    struct stat info;
    if (fstatat(folder.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return Existing::SOMETHING;
    }
    return Existing::NOTHING;
}

bool ModifiedTime(const OpenedFolder& folder, const std::string& name, std::time_t* mtime) {
    struct stat info;
    if (fstatat(folder.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *mtime = info.st_mtime;
    return true;
}

void SetFolderTime(const OpenedFolder& folder, std::time_t mtime) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    futimens(folder.Fd(), times);
}

namespace {

#ifdef O_TMPFILE
// Set once a folder refused an unnamed file for want of support; named files from then on.
std::atomic<bool> unnamedRefused{false};

// An unnamed file is given its name through its /proc link; without /proc it never could be.
bool CanNameUnnamedFiles() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}
#endif

}  // namespace

bool OutputFile::Create(const OpenedFolder& folder, const std::string& finalName, bool replace,
                        std::string* error) {
    Discard();
    folder_ = folder.handle;
    finalName_ = finalName;
    replace_ = replace;
    // A link cannot take the place of an existing file, so replacing needs a name to rename.
    if (!replace && CreateUnnamed()) return true;
    return CreateNamed(error);
}

bool OutputFile::CreateUnnamed() {
#ifdef O_TMPFILE
    if (unnamedRefused.load(std::memory_order_relaxed) || !CanNameUnnamedFiles()) return false;
    const int fd = openat(folder_->Get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Kernels before O_TMPFILE see a directory opened for writing (EISDIR); file systems
        // without it say so (EOPNOTSUPP). Anything else the named file will meet and report.
        if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) unnamedRefused = true;
        return false;
    }
    file_ = UniqueFd(fd);
    unnamed_ = true;
    return true;
#else
    return false;
#endif
}

bool OutputFile::CreateNamed(std::string* error) {
    static std::atomic<unsigned> counter{0};  // workers create files at once
    static const long pid = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".quill-%ld-%u.tmp", pid, counter++);
        const int fd = CreateTemporaryFile(
            folder_->Get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file_ = UniqueFd(fd);
            tempName_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *error = Reason("can't create a file beside '" + finalName_ + "'");
    folder_.reset();
    return false;
}

OutputFile::CommitResult OutputFile::Commit(bool hasTime, std::time_t mtime, std::string* error) {
    if (hasTime) {
        // Users expect the access time to match too, as other extractors do.
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        futimens(file_.Get(), times);
    }
    // The data is all written through this descriptor, which keeps its right to write.
    struct stat info;
    if ((dosAttributes_ & DOS_READ_ONLY) != 0 && fstat(file_.Get(), &info) == 0) {
        fchmod(file_.Get(), info.st_mode & ~static_cast<mode_t>(0222));
    }
    return unnamed_ ? CommitUnnamed(error) : CommitNamed(error);
}

OutputFile::CommitResult OutputFile::CommitUnnamed(std::string* error) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file_.Get());
    // The new name is never followed: a link standing there makes it EEXIST like a file.
    if (linkat(AT_FDCWD, path, folder_->Get(), finalName_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const bool exists = errno == EEXIST;
        if (!exists) *error = Reason("can't put '" + finalName_ + "' in place");
        Discard();
        return exists ? EXISTS : FAILED;
    }
    // The descriptor is the file's only handle until the link, so it closes after it. Local
    // file systems report no write errors at close; one that did takes the file away again.
    const bool closed = close(file_.Release()) == 0;
    if (!closed) {
        *error = Reason("write '" + finalName_ + "'");
        unlinkat(folder_->Get(), finalName_.c_str(), 0);
    }
    unnamed_ = false;
    folder_.reset();
    return closed ? COMMITTED : FAILED;
}

OutputFile::CommitResult OutputFile::CommitNamed(std::string* error) {
    if (close(file_.Release()) != 0) {
        *error = Reason("write '" + finalName_ + "'");
        Discard();
        return FAILED;
    }
    const int folder = folder_->Get();
    const bool renamed = RenameTemporaryFile(folder, tempName_, [&] {
        return replace_ ? renameat(folder, tempName_.c_str(), folder, finalName_.c_str()) == 0
                        : RenameNoReplace(folder, tempName_.c_str(), finalName_.c_str());
    });
    if (!renamed) {
        const bool exists = errno == EEXIST;
        if (!exists) *error = Reason("can't put '" + finalName_ + "' in place");
        Discard();
        return exists ? EXISTS : FAILED;
    }
    tempName_.clear();
    folder_.reset();
    return COMMITTED;
}

void OutputFile::Discard() {
    file_.Reset();  // an unnamed file is gone with its descriptor
    if (!tempName_.empty() && folder_) RemoveTemporaryFile(folder_->Get(), tempName_);
    tempName_.clear();
    unnamed_ = false;
    dosAttributes_ = 0;
    folder_.reset();
}

/*
 * Makes folders and files below one root descriptor, naming each relative to an open folder.
 * OutputFolder, once Open has succeeded, hands out a descriptor for a folder path, from its cache
 * or by walking down from the root. OutputFile takes such a descriptor over in Create, the caller
 * writes through Fd, and Commit or Discard ends the file. System call failures are told apart by
 * errno, so it has to be read before another call can change it.
 */
#include "quill_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quill_interrupts.h"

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

// On false, errno is still that of the failed call; Commit recognizes a taken name by EEXIST.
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

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool OutputFolder::Open(const std::string& directory, std::string* error) {
    root_ = UniqueFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_.Get() < 0) {
        *error = Reason(directory);
        return false;
    }
    return true;
}

OutputFolder::~OutputFolder() {
    ForgetFolders();
}

void OutputFolder::ForgetFolders() const {
    for (const auto& entry : opened_)
        close(entry.second);
    opened_.clear();
}

// For the components a, b, c.txt and a count of 2 the cache key is "a/b/". A count of 0 means the
// root itself and bypasses the cache.
UniqueFd OutputFolder::OpenFolder(const std::vector<std::string>& components, std::size_t count,
                                  std::string* error) const {
    constexpr std::size_t KEPT_FOLDERS = 32;
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        key += components[i];
        key += '/';
    }
    if (count > 0) {
        const std::lock_guard<std::mutex> hold(cacheLock_);
        const auto kept = opened_.find(key);
        if (kept != opened_.end()) {
            // The caller gets its own duplicate, so emptying the cache can't close a descriptor
            // that is still in use.
            UniqueFd again(fcntl(kept->second, F_DUPFD_CLOEXEC, 0));
            if (again.Get() < 0) *error = Reason("dup");
            return again;
        }
    }
    UniqueFd folder = WalkFolders(components, count, error);
    if (count > 0 && folder.Get() >= 0) {
        const std::lock_guard<std::mutex> hold(cacheLock_);
        // The lock was not held during the walk, so another thread may have stored this key
        // meanwhile; emplace then refuses and the spare duplicate is closed. At 32 folders the
        // whole cache is dropped. If the duplicate can't be made, the folder just isn't cached.
        if (opened_.size() >= KEPT_FOLDERS) ForgetFolders();
        const int keep = fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0);
        if (keep >= 0 && !opened_.emplace(key, keep).second) close(keep);
    }
    return folder;
}

UniqueFd OutputFolder::WalkFolders(const std::vector<std::string>& components, std::size_t count,
                                   std::string* error) const {
    UniqueFd folder(dup(root_.Get()));
    if (folder.Get() < 0) {
        *error = Reason("dup");
        return UniqueFd();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = components[i];
        // EEXIST is accepted because an earlier entry or another thread may have made the folder.
        // Whether the name really is a folder shows when it is opened next.
        if (mkdirat(folder.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = Reason("can't make folder '" + name + "'");
            return UniqueFd();
        }
        UniqueFd child(OpenChildFolder(folder.Get(), name));
        if (child.Get() < 0) {
            *error = StepError(folder.Get(), name);
            return UniqueFd();
        }
        // The assignment closes the parent, so the walk holds on to one level at a time.
        folder = std::move(child);
    }
    return folder;
}

Existing LookAt(int folderFd, const std::string& name) {
    struct stat info;
    // The link itself is examined, so one whose target is missing still counts as SOMETHING.
    if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return Existing::SOMETHING;
    }
    return Existing::NOTHING;
}

bool OutputFile::Create(UniqueFd folder, const std::string& finalName, std::string* error) {
    static std::atomic<unsigned> counter{0};  // workers create files at once
    folder_ = std::move(folder);
    finalName_ = finalName;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        static const long pid = static_cast<long>(getpid());
        // Gives names like .quill-1234-0.tmp, from process id and counter. With O_EXCL a taken
        // name fails with EEXIST, the one error that another number can cure.
        std::snprintf(name, sizeof name, ".quill-%ld-%u.tmp", pid, counter++);
        const int fd = CreateTemporaryFile(
            folder_.Get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file_ = UniqueFd(fd);
            tempName_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *error = Reason("can't create a file beside '" + finalName + "'");
    return false;
}

OutputFile::CommitResult OutputFile::Commit(bool replace, bool hasTime, std::time_t mtime,
                                            std::string* error) {
    if (hasTime) {
        // Users expect the access time to match too, as other extractors do.
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        // This comes after the last write, which would set a new modification time, and before
        // close, since it needs the descriptor.
        futimens(file_.Get(), times);
    }
    // close can report a write error that was delayed until now. Release gives the number up
    // first, so Discard won't close it a second time.
    if (close(file_.Release()) != 0) {
        *error = Reason("write '" + finalName_ + "'");
        Discard();
        return FAILED;
    }
    const bool renamed = RenameTemporaryFile(folder_.Get(), tempName_, [&] {
        return replace ? renameat(folder_.Get(), tempName_.c_str(), folder_.Get(),
                                  finalName_.c_str()) == 0
                       : RenameNoReplace(folder_.Get(), tempName_.c_str(), finalName_.c_str());
    });
    if (!renamed) {
        // Kept before Discard runs, whose calls may change errno.
        const bool exists = errno == EEXIST;
        if (!exists) *error = Reason("can't put '" + finalName_ + "' in place");
        Discard();
        return exists ? EXISTS : FAILED;
    }
    // With the name cleared, the destructor's Discard has nothing to remove.
    tempName_.clear();
    folder_.Reset();
    return COMMITTED;
}

// Repeating this does no harm, as each step leaves its member empty. folder_ goes last because the
// removal needs it.
void OutputFile::Discard() {
    file_.Reset();
    if (!tempName_.empty() && folder_.Get() >= 0) RemoveTemporaryFile(folder_.Get(), tempName_);
    tempName_.clear();
    folder_.Reset();
}

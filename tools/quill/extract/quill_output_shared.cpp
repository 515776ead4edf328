// What the output code does the same way on every system: moving a descriptor, and the cache of
// opened folders. Closing a descriptor and walking and making folders are each system's own
// (system/quill_output_posix.cpp, system/quill_output_win32.cpp).
#include <mutex>

#include "quill_output.h"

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

OpenedFolder OutputFolder::OpenFolder(const std::vector<std::string>& components, std::size_t count,
                                      std::string* error) const {
    constexpr std::size_t KEPT_FOLDERS = 32;
    if (count == 0) {
        return OpenedFolder{root_, false, rootPath_};
    }
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        key += components[i];
        key += '/';
    }
    {
        const std::lock_guard<std::mutex> hold(cacheLock_);
        const auto kept = opened_.find(key);
        if (kept != opened_.end()) return kept->second;
    }
    OpenedFolder folder = WalkFolders(components, count, error);
    if (folder.handle) {
        const std::lock_guard<std::mutex> hold(cacheLock_);
        // Files still being written keep their folders open; the cache only lets go of them.
        if (opened_.size() >= KEPT_FOLDERS) opened_.clear();
        opened_.emplace(key, folder);
    }
    return folder;
}

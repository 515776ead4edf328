// qm_clean_path: quill's path cleaning, for every binding that writes files.
#include <algorithm>
#include <cstring>

#include "engine_paths.h"
#include "qm_internal.h"

namespace {

constexpr unsigned KNOWN_RULES = QM_PATH_WINDOWS | QM_PATH_JUNK_FOLDERS;

unsigned ChangesOf(const CleanedPath& path) {
    unsigned changes = 0;
    if (path.strippedRoot) changes |= QM_PATH_STRIPPED_ROOT;
    if (path.strippedDrive) changes |= QM_PATH_STRIPPED_DRIVE;
    if (path.strippedParent) changes |= QM_PATH_STRIPPED_PARENT;
    if (path.renamedDevice) changes |= QM_PATH_RENAMED_DEVICE;
    if (path.renamedCharacter) changes |= QM_PATH_RENAMED_CHARACTER;
    if (path.renamedTrailing) changes |= QM_PATH_RENAMED_TRAILING;
    if (path.directory) changes |= QM_PATH_DIRECTORY;
    return changes;
}

std::int64_t Clean(const char* name, unsigned rules, char* out, size_t outSize, unsigned* changes) {
    // A fresh record each call: one kept per thread (thread_local, with a destructor) made
    // quill.exe -j, which links the library statically, exit with the wrong code.
    CleanedPath path;
    CleanEntryPath(name, (rules & QM_PATH_JUNK_FOLDERS) != 0,
                   (rules & QM_PATH_WINDOWS) != 0 ? NameRules::WINDOWS : NameRules::POSIX, &path);
    if (changes != nullptr) *changes = ChangesOf(path);
    std::size_t length = 0;  // of the whole result, '/' between the components
    for (const std::string& component : path.components) {
        const std::size_t at = length + (length != 0 ? 1 : 0);
        if (at != 0 && at <= outSize) out[at - 1] = '/';
        if (at < outSize)
            std::memcpy(out + at, component.data(), std::min(component.size(), outSize - at));
        length = at + component.size();
    }
    if (outSize > 0) out[std::min(length, outSize - 1)] = '\0';
    return static_cast<std::int64_t>(length);
}

}  // namespace

extern "C" {

QM_API int64_t qm_clean_path(const char* name, unsigned rules, char* out, size_t out_size,
                             unsigned* changes) {
    if (changes != nullptr) *changes = 0;
    if (name == nullptr || (out == nullptr && out_size > 0) || (rules & ~KNOWN_RULES) != 0) {
        return QM_ERR_ARGUMENT;
    }
    return Guarded([&] { return Clean(name, rules, out, out_size, changes); },
                   std::int64_t{QM_ERR_INTERNAL});
}

}  // extern "C"

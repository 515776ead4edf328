// qm_clean_path: quill's path cleaning, for every binding that writes files.
#include <algorithm>
#include <cstring>
#include <string_view>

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

// The result as the parts arrive, cut at the caller's room: the length of the whole still
// counts every byte, for the caller's second call.
struct Joined {
    char* out;
    std::size_t outSize;
    std::size_t length;  // of the whole result, '/' between the parts
    bool junkFolders;    // each part replaces the one before: the last is kept
};

void AddPart(void* context, std::string_view part) {
    Joined& joined = *static_cast<Joined*>(context);
    if (joined.junkFolders) joined.length = 0;
    const std::size_t at = joined.length + (joined.length != 0 ? 1 : 0);
    if (at != 0 && at <= joined.outSize) joined.out[at - 1] = '/';
    if (at < joined.outSize) {
        std::memcpy(joined.out + at, part.data(), std::min(part.size(), joined.outSize - at));
    }
    joined.length = at + part.size();
}

std::int64_t Clean(const char* name, unsigned rules, char* out, size_t outSize, unsigned* changes) {
    // Straight into the caller's buffer: a mount cleans every name of the archive before it
    // serves, and a record of strings per name, made and thrown away, cost more than the
    // cleaning. (One record kept per thread, thread_local with a destructor, made quill.exe -j,
    // which links the library statically, exit with the wrong code.)
    CleanedPath path;
    Joined joined{out, outSize, 0, (rules & QM_PATH_JUNK_FOLDERS) != 0};
    CleanEntryParts(name, (rules & QM_PATH_WINDOWS) != 0 ? NameRules::WINDOWS : NameRules::POSIX,
                    &path, AddPart, &joined);
    if (changes != nullptr) *changes = ChangesOf(path);
    if (outSize > 0) out[std::min(joined.length, outSize - 1)] = '\0';
    return static_cast<std::int64_t>(joined.length);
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

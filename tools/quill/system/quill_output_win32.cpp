// The extraction folder on Windows: see quill_output.h. Every folder is opened with its link
// (symbolic link or junction) itself rather than what it points to, refused when it is one,
// and held open without FILE_SHARE_DELETE while in use, so it can be neither renamed nor
// replaced by a link until we let go of it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "quill_interrupts_win32.h"
#include "quill_output.h"
#include "quill_text.h"
#include "quill_wide_text_win32.h"

namespace {

// Trailing line ends and full stops come off so the text can end a longer message. A code the
// system has no text for, such as 12345, becomes "error 12345".
std::string SystemReason(DWORD error) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the cast pointer, hence LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length > 0 ? Utf8FromUtf16(std::wstring(text, length)) : "";
    if (text != nullptr) LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

// Reads the thread's last error itself, so call it before anything else can overwrite that code.
std::string Reason(const std::string& what) {
    return what + ": " + SystemReason(GetLastError());
}

// A folder's handle as a descriptor, so the rest of quill holds it like the POSIX one.
std::shared_ptr<const UniqueFd> HoldFolder(const std::wstring& path, bool followLink,
                                           DWORD* attributes) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all, and
    // FILE_WRITE_ATTRIBUTES is what SetFolderTime needs later.
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(handle, &info)) {
        CloseHandle(handle);
        return nullptr;
    }
    *attributes = info.dwFileAttributes;
    // On success the descriptor owns the handle and _close ends both. Until then each failure path
    // has to call CloseHandle itself.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_shared<UniqueFd>(fd);
}

// A folder the user names with a separator at its end ("out\", a drive's root "D:\") keeps it
// in its full path; a second one would be an empty part, which the \\?\ form refuses.
std::wstring Child(const std::wstring& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + Utf16FromUtf8(name);
    return folder + L"\\" + Utf16FromUtf8(name);
}

FILETIME FileTimeOf(std::time_t seconds) {
    // A tick is 100 ns, so second 0 gives 116444736000000000 and second 1 adds 10000000. A time
    // before 1970 works through unsigned wrap-around: -1 gives 116444735990000000.
    const ULONGLONG ticks =
        static_cast<ULONGLONG>(seconds) * 10000000ULL + 116444736000000000ULL;  // from 1601
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// The handle is only borrowed: the descriptor still owns it, so never pass it to CloseHandle.
HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

void UniqueFd::Reset() {
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
}

bool MakeMissingFolder(const std::string& directory, std::string* error) {
    const std::wstring path = FullWidePath(directory);
    if (path.empty()) {
        *error = "not a valid name";
        return false;
    }
    // Anything of that name ends the work here, a file too; OutputFolder::Open is what checks for
    // a folder.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // Each folder from the first below the root ("\\?\C:\" or "\\?\UNC\server\share\").
    std::size_t start = path.rfind(L"\\\\?\\UNC\\", 0) == 0
                            ? path.find(L'\\', path.find(L'\\', 8) + 1)
                            : path.find(L'\\', 4);
    // For "\\?\C:\out\a" start is 6, the root's separator, so the prefixes are "\\?\C:\out" and
    // then the whole path, since substr with npos takes everything.
    for (std::size_t slash = path.find(L'\\', start + 1);; slash = path.find(L'\\', slash + 1)) {
        const std::wstring prefix = path.substr(0, slash);
        // Parents that exist are the normal case. One that denies access may exist as well, so the
        // walk goes on to the folders below it.
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
            GetLastError() != ERROR_ACCESS_DENIED) {
            *error = SystemReason(GetLastError());
            return false;
        }
        if (slash == std::wstring::npos) return true;
    }
}

bool OutputFolder::Open(const std::string& directory, std::string* error) {
    const std::wstring path = FullWidePath(directory);
    DWORD attributes = 0;
    // The root is the one folder whose link is followed, as the user named it. The members change
    // only after both checks, so a failed call keeps the previous root.
    std::shared_ptr<const UniqueFd> root =
        path.empty() ? nullptr : HoldFolder(path, true, &attributes);
    if (!root) {
        *error = Reason(directory);
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *error = directory + ": Not a directory";
        return false;
    }
    root_ = std::move(root);
    rootPath_ = path;
    return true;
}

// Makes and opens one level at a time, starting from the held root. With components {"a", "b",
// "c.txt"} and count 2 it returns a\b; with count 0, the root itself. The made flag tells only
// about the last level.
OpenedFolder OutputFolder::WalkFolders(const std::vector<std::string>& components,
                                       std::size_t count, std::string* error) const {
    OpenedFolder folder{root_, false, rootPath_};
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = components[i];
        const std::wstring path = Child(folder.path, name);
        // Creating without looking first leaves no gap between the two. ERROR_ALREADY_EXISTS also
        // comes for a file or a link, so what is there is checked below.
        const bool made = CreateDirectoryW(path.c_str(), nullptr) != 0;
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = Reason("can't make folder '" + name + "'");
            return OpenedFolder();
        }
        DWORD attributes = 0;
        std::shared_ptr<const UniqueFd> child = HoldFolder(path, false, &attributes);
        if (!child) {
            *error = Reason("'" + name + "'");
            return OpenedFolder();
        }
        // A link to a folder carries the directory attribute too, so the next check alone would
        // let it through.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            *error = "'" + name + "' is a symbolic link; not followed";
            return OpenedFolder();
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            *error = "'" + name + "' exists and is not a folder";
            return OpenedFolder();
        }
        // The parent's handle is let go only here, once the child is held.
        folder = OpenedFolder{std::move(child), made, path};
    }
    return folder;
}

Existing LookAt(const OpenedFolder& folder, const std::string& name) {
    // The answer can be outdated by the time of the rename; without replace, Commit still refuses
    // a name taken meanwhile.
    const DWORD attributes = GetFileAttributesW(Child(folder.path, name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES ? Existing::SOMETHING : Existing::NOTHING;
}

bool ModifiedTime(const OpenedFolder& folder, const std::string& name, std::time_t* mtime) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Child(folder.path, name).c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    // The reverse of FileTimeOf, dropping fractions: 116444736015000000 ticks, 1.5 seconds after
    // 1970, give 1.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                            data.ftLastWriteTime.dwLowDateTime;
    *mtime = static_cast<std::time_t>((ticks - 116444736000000000ULL) / 10000000ULL);
    return true;
}

void SetFolderTime(const OpenedFolder& folder, std::time_t mtime) {
    const FILETIME time = FileTimeOf(mtime);
    // The null leaves the creation time alone. Adding files to a folder moves its write time, so
    // this belongs after the last of them.
    SetFileTime(HandleOf(folder.Fd()), nullptr, &time, &time);
}

bool OutputFile::Create(const OpenedFolder& folder, const std::string& finalName, bool replace,
                        std::string* error) {
    // Must come before the assignments: it removes an unfinished file through the old folder and
    // name.
    Discard();
    folder_ = folder.handle;
    folderPath_ = folder.path;
    finalName_ = finalName;
    replace_ = replace;
    static std::atomic<unsigned> counter{0};  // workers create files at once
    static const unsigned long pid = GetCurrentProcessId();
    // The process id keeps runs apart and the counter keeps workers apart. A leftover with the
    // same name costs one attempt; any other error ends the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".quill-%lu-%u.tmp", pid, counter++);
        const HANDLE file = CreateTemporaryFile(Child(folderPath_, name));
        if (file != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_WRONLY);
            file_ = UniqueFd(fd);
            // Set before fd is checked, so that Discard below removes the file even when it got no
            // descriptor.
            tempName_ = name;
            if (fd >= 0) return true;
            CloseHandle(file);
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    *error = Reason("can't create a file beside '" + finalName_ + "'");
    Discard();
    return false;
}

// Gives the temporary file its time, closes it, renames it and then sets its attributes. EXISTS
// leaves *error untouched; every result but COMMITTED has discarded the temporary file.
OutputFile::CommitResult OutputFile::Commit(bool hasTime, std::time_t mtime, std::string* error) {
    if (hasTime) {
        // Users expect the access time to match too, as other extractors do.
        const FILETIME time = FileTimeOf(mtime);
        SetFileTime(HandleOf(file_.Get()), nullptr, &time, &time);
    }
    // Release gives up the descriptor first, so Discard can't close it a second time.
    if (_close(file_.Release()) != 0) {
        *error = "write '" + finalName_ + "': " + SystemReason(GetLastError());
        Discard();
        return FAILED;
    }
    const std::wstring from = Child(folderPath_, tempName_);
    const std::wstring to = Child(folderPath_, finalName_);
    // A read-only file refuses to be replaced, also one an earlier run extracted; -o means it.
    const DWORD old = replace_ ? GetFileAttributesW(to.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0) {
        // Only the read-only bit goes: 0x21 (archive, read-only) becomes 0x20.
        SetFileAttributesW(to.c_str(), old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    const bool renamed = RenameTemporaryFile(from, [&] {
        // Without the replace flag the move itself fails on an existing name, so check and rename
        // are one step.
        return MoveFileExW(from.c_str(), to.c_str(), replace_ ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
    });
    if (!renamed) {
        // Kept at once, since the calls that follow may change the last error.
        const DWORD code = GetLastError();
        const bool exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
        if (!exists) *error = "can't put '" + finalName_ + "' in place: " + SystemReason(code);
        Discard();
        return exists ? EXISTS : FAILED;
    }
    // After the rename: a read-only file could not take its final name on every file system.
    const DWORD wanted = ((dosAttributes_ & DOS_READ_ONLY) ? FILE_ATTRIBUTE_READONLY : 0) |
                         ((dosAttributes_ & DOS_HIDDEN) ? FILE_ATTRIBUTE_HIDDEN : 0) |
                         ((dosAttributes_ & DOS_SYSTEM) ? FILE_ATTRIBUTE_SYSTEM : 0);
    const DWORD now = wanted != 0 ? GetFileAttributesW(to.c_str()) : INVALID_FILE_ATTRIBUTES;
    // FILE_ATTRIBUTE_NORMAL is valid only alone, so it goes when others join: 0x80 with read-only
    // becomes 0x01.
    if (now != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(to.c_str(), (now | wanted) & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    // With no temporary name left, a later Discard has nothing to delete.
    tempName_.clear();
    dosAttributes_ = 0;
    folder_.reset();
    return COMMITTED;
}

// Closes before deleting, and lets go of the folder last because the path leads through it.
// Without a file it only resets the fields, so repeated calls do no harm.
void OutputFile::Discard() {
    file_.Reset();
    if (!tempName_.empty() && folder_) RemoveTemporaryFile(Child(folderPath_, tempName_));
    tempName_.clear();
    unnamed_ = false;
    dosAttributes_ = 0;
    folder_.reset();
}

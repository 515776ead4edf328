// Windows side of the host stand-in: the system's own code-page conversions, the plugin
// loaded by ordinal as the host loads it, and writes that refuse to pass through a reparse
// point (a link or junction) already in the folder.
#include <windows.h>

#include <shellapi.h>

#include "host_os.h"

namespace {

// Paths stay UTF-16 from the arguments or a CP949 entry name up to the wide Win32 calls, which
// take them through Wide without conversion. HostWriteFile and HostMakeDirectories both rest on
// MakeDirectories, which builds each level with Join and checks it with IsPlainDirectory before
// going deeper. The root must exist by then, since only the levels below it are created there;
// HostCreateFolder makes it. Text conversions call the system twice, first for the length and then
// for the text.
constexpr UINT CODE_PAGE_KOREAN = 949;

// The cast holds because wchar_t is 16 bits on Windows. The pointer belongs to text and is good
// only while that string lives unchanged.
const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::string FromUtf16(UINT codePage, const char16_t* text, std::size_t length, bool* lossless) {
    // A zero length is an error to WideCharToMultiByte, so empty text has to be answered here.
    if (length == 0) return std::string();
    const wchar_t* source = reinterpret_cast<const wchar_t*>(text);
    BOOL usedDefault = FALSE;
    // For UTF-8 the system rejects a call that passes this pointer, so with that code page only a
    // zero count marks a failure.
    BOOL* usedDefaultPtr = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int n = WideCharToMultiByte(codePage, 0, source, static_cast<int>(length), nullptr, 0,
                                      nullptr, usedDefaultPtr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(codePage, 0, source, static_cast<int>(length), &out[0], n, nullptr,
                            usedDefaultPtr);
    }
    if (lossless != nullptr) *lossless = n > 0 && !usedDefault;
    return out;
}

std::u16string Join(const std::u16string& root, const std::vector<std::u16string>& path,
                    std::size_t count) {
    std::u16string joined = root;
    // With root C:\out, path {a, b} and count 2 this gives C:\out\a\b; count 0 gives the root
    // alone. count must not exceed path.size().
    for (std::size_t i = 0; i < count; ++i)
        joined += u"\\" + path[i];
    return joined;
}

// "PID-N.tmp": the temporary file's name beyond its prefix.
std::u16string TemporarySuffix(DWORD processId, unsigned counter) {
    const std::string text = std::to_string(processId) + "-" + std::to_string(counter) + ".tmp";
    // Digits, '-' and ".tmp" are all ASCII, so widening char by char is a correct conversion.
    return std::u16string(text.begin(), text.end());
}

// The attributes are those of the name itself, not of a link's target: a junction carries both the
// directory and the reparse point bit, and is refused.
bool IsPlainDirectory(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool MakeDirectories(const std::u16string& root, const std::vector<std::u16string>& path,
                     std::size_t count) {
    for (std::size_t i = 1; i <= count; ++i) {
        const std::u16string dir = Join(root, path, i);
        // The result is ignored because an existing directory is fine; the check below decides,
        // and also catches a creation that failed or a file of that name.
        CreateDirectoryW(Wide(dir), nullptr);
        if (!IsPlainDirectory(dir)) return false;
    }
    return true;
}

}  // namespace

std::u16string HostCp949ToUtf16(const char* text, std::size_t length) {
    if (length == 0) return std::u16string();
    // n counts UTF-16 units, not bytes: 41 B0 A1 is one ASCII letter and one Hangul syllable, so n
    // is 2.
    const int n =
        MultiByteToWideChar(CODE_PAGE_KOREAN, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CODE_PAGE_KOREAN, 0, text, static_cast<int>(length),
                        reinterpret_cast<wchar_t*>(&out[0]), n);
    return out;
}

bool HostUtf16ToNative(const char16_t* text, std::size_t length, std::string* out) {
    bool lossless = true;
    *out = FromUtf16(CP_ACP, text, length, &lossless);
    return lossless || length == 0;
}

std::string HostUtf16ToUtf8(const std::u16string& text) {
    return FromUtf16(CP_UTF8, text.data(), text.size(), nullptr);
}

// argc and argv go unused because they hold the 8-bit form, which can lose characters; the wide
// command line is split instead.
std::vector<std::u16string> HostArguments(int, char**) {
    std::vector<std::u16string> arguments;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list == nullptr) return arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(reinterpret_cast<const char16_t*>(list[i]));
    }
    // The list and its strings are one block, so this single call frees both, after the strings
    // were copied.
    LocalFree(list);
    return arguments;
}

std::u16string HostDefaultPluginPath() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A path too long for the buffer returns MAX_PATH and a failure returns 0; both leave path
    // empty, so the folder becomes ".".
    std::u16string path(reinterpret_cast<const char16_t*>(self), n < MAX_PATH ? n : 0);
    const std::size_t slash = path.find_last_of(u"\\/");
    path = slash == std::u16string::npos ? u"." : path.substr(0, slash);
    return path + u"\\quillmark.dll";
}

void* HostLoadInfoExport(const std::u16string& path, bool wide, std::string* error) {
    // The plugin's imports (Morvane.dll) are looked up next to the plugin, as the host does.
    HMODULE module = LoadLibraryExW(Wide(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        *error = "cannot load the plugin (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // An ordinal travels in the low word of the name pointer. The module is never freed, so the
    // returned address stays valid.
    FARPROC function = GetProcAddress(module, MAKEINTRESOURCEA(wide ? 2 : 1));
    if (function == nullptr) *error = "no export with that ordinal";
    return reinterpret_cast<void*>(function);
}

bool HostCreateFolder(const std::u16string& root) {
    return CreateDirectoryW(Wide(root), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool HostMakeDirectories(const std::u16string& root, const std::vector<std::u16string>& path) {
    return MakeDirectories(root, path, path.size());
}

bool HostWriteFile(const std::u16string& root, const std::vector<std::u16string>& path,
                   const std::uint8_t* data, std::size_t size) {
    if (path.empty() || !MakeDirectories(root, path, path.size() - 1)) return false;
    const std::u16string target = Join(root, path, path.size());
    // The bytes go to a fresh file under a name of its own and take the entry's name only once
    // all are written, so a failed write leaves nothing behind and spoils nothing.
    static unsigned counter = 0;
    const std::u16string temporary = Join(root, path, path.size() - 1) + u"\\.morvane-host-" +
                                     TemporarySuffix(GetCurrentProcessId(), counter++);
    // CREATE_NEW fails if the name is taken, so an existing file is never opened.
    HANDLE file = CreateFileW(Wide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < size) {
        // WriteFile counts in 32 bits, so large entries go in pieces of at most 0x10000000 bytes:
        // 0x28000000 takes three, the last 0x08000000. Size 0 skips the loop and yields an empty
        // file.
        const DWORD chunk = static_cast<DWORD>(size - done > 0x10000000 ? 0x10000000 : size - done);
        DWORD written = 0;
        ok = WriteFile(file, data + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    // CloseHandle stands first so that it runs even after a failed write; the file was opened
    // without sharing and must be closed before it can be moved or deleted.
    ok = CloseHandle(file) && ok;
    // Whatever is there already goes first: a link or a hard link could lead out.
    ok = ok && (DeleteFileW(Wide(target)) || GetLastError() == ERROR_FILE_NOT_FOUND) &&
         MoveFileExW(Wide(temporary), Wide(target), 0);
    if (!ok) DeleteFileW(Wide(temporary));
    return ok;
}

std::uint8_t* HostZeroPages(std::size_t size) {
    return static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// MEM_RELEASE needs a size of 0 and the exact address VirtualAlloc returned; it gives back the
// whole block.
void HostFreePages(std::uint8_t* pages, std::size_t) {
    if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

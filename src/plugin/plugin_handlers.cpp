// The five handlers behind the format descriptors: they turn the host's calls into reader
// operations and keep the host's place in the entry list. Three rules shape them:
//  - nothing but a 0 or a 1 crosses back to the host: no reason, and no C++ exception (every
//    handler catches everything and answers 0);
//  - a host record is filled in place and only the fields the host asked for are written;
//  - a failure is never reported as success: extraction in mode 1 answers 1 only when the
//    reader's result is 1, the entry gave exactly its recorded size and all of it went into
//    the host's buffer; the open handler refuses a name the reader would see truncated.
#include <cstring>
#include <memory>
#include <new>

#include "platform_time.h"
#include "plugin_api.h"
#include "plugin_archive.h"

namespace {

// What detect passes to hostOpenFile: GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, no
// security attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, no template.
constexpr std::uint32_t GENERIC_READ_ACCESS = 0x80000000u;
constexpr std::uint32_t SHARE_READ_WRITE = 3;
constexpr std::uint32_t OPEN_EXISTING_FILE = 3;
constexpr std::uint32_t ATTRIBUTE_NORMAL = 0x80;

HostServices* ServicesOf(HostRecord* host) {
    if (host == nullptr || host->hostObject == nullptr) return nullptr;
    return host->hostObject->services;
}

std::int32_t Detect(HostRecord* host, const void* fileName) {
    HostServices* services = ServicesOf(host);
    if (services == nullptr) return 0;
    HostFileHandle handle =
        services->hostOpenFile(fileName, GENERIC_READ_ACCESS, SHARE_READ_WRITE, nullptr,
                               OPEN_EXISTING_FILE, ATTRIBUTE_NORMAL, nullptr);
    if (handle == nullptr) return 0;
    unsigned char head[4] = {};
    std::uint32_t countRead = 0;
    const bool read = services->hostReadFile(handle, head, sizeof head, &countRead, nullptr) != 0;
    const bool isAlz =
        read && countRead == sizeof head && std::memcmp(head, ALZ_SIGNATURE, sizeof head) == 0;
    services->hostCloseFile(handle);
    return isAlz ? 1 : 0;
}

// Opens the archive whose terminated 8-bit name is in name. An archive whose record walk
// failed part way opens with the entries read before the failure.
std::int32_t Open(ArchiveContext* context, const char* name) {
    context->pluginArchive = nullptr;
    // Owned here until the open has succeeded, so that a throw leaves nothing behind.
    std::unique_ptr<PluginArchive> archive(new (std::nothrow) PluginArchive);
    if (archive == nullptr) return 0;
    CTorvex& reader = archive->archiveReader;
    const int opened = reader.Open(name);
    if (opened == 0 && reader.entries.count == 0) return 0;
    archive->cursor = reader.entries.begin();
    context->pluginArchive = archive.release();
    return 1;
}

// The entry under the cursor, or null when the list is exhausted; in that case the cursor
// goes back to the first entry so that the next call starts the list again.
template <typename Char>
EntryRecord* EntryToDescribe(ArchiveContext* context, HostEntryInfo<Char>* info) {
    if (context == nullptr || info == nullptr || context->pluginArchive == nullptr) {
        return nullptr;
    }
    PluginArchive* archive = context->pluginArchive;
    const EntryList& entries = archive->archiveReader.entries;
    if (archive->cursor == nullptr || archive->cursor >= entries.end()) {
        archive->cursor = entries.begin();
        return nullptr;
    }
    return archive->cursor;
}

// The fields both forms fill alike: the directory bit, the time and the size. A record the
// host reuses must not carry a previous entry's directory bit or time, so the bit is set or
// cleared and a stamp that does not convert gives time zero.
template <typename Char>
void DescribeEntry(const EntryRecord& entry, HostEntryInfo<Char>* info) {
    if (entry.attributes & ENTRY_ATTRIBUTE_DIRECTORY) {
        info->fileAttributes |= HOST_ATTRIBUTE_DIRECTORY;
    } else {
        info->fileAttributes &= ~HOST_ATTRIBUTE_DIRECTORY;
    }
    std::uint64_t utc = 0;
    if (!PlatformDosTimeToUtc(static_cast<std::uint16_t>(entry.dosDateTime >> 16),
                              static_cast<std::uint16_t>(entry.dosDateTime & 0xFFFF), &utc)) {
        utc = 0;
    }
    info->fileTime.low = static_cast<std::uint32_t>(utc);
    info->fileTime.high = static_cast<std::uint32_t>(utc >> 32);
    info->fileSize = static_cast<std::uint32_t>(entry.uncompressedSize);
}

// Looks no further than the terminator: the host's string may end right there.
bool TerminatedWithin(const char* text, int capacity) {
    for (int i = 0; i < capacity; ++i) {
        if (text[i] == 0) return true;
    }
    return false;
}

std::size_t WideLength(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

}  // namespace

extern "C" {

std::int32_t MORVANE_CALL AlzDetectA(HostRecord* host, const char* fileName) {
    try {
        return Detect(host, fileName);
    } catch (...) {
        return 0;
    }
}

// The name goes to the host as it came: the host knows which form it registered.
std::int32_t MORVANE_CALL AlzDetectW(HostRecord* host, const char16_t* fileName) {
    try {
        return Detect(host, fileName);
    } catch (...) {
        return 0;
    }
}

std::int32_t MORVANE_CALL AlzOpenA(HostRecord* host, ArchiveContext* context,
                                   const char* fileName) {
    try {
        if (context == nullptr) return 0;
        context->pluginArchive = nullptr;
        // The reader's Win32 file functions take at most 259 bytes and a terminator; a longer
        // name would otherwise be cut and might open some other file.
        if (fileName == nullptr || !TerminatedWithin(fileName, HOST_PATH_CAPACITY)) return 0;
        return Open(context, fileName);
    } catch (...) {
        return 0;
    }
}

std::int32_t MORVANE_CALL AlzOpenW(HostRecord* host, ArchiveContext* context,
                                   const char16_t* fileName) {
    try {
        if (context == nullptr) return 0;
        context->pluginArchive = nullptr;
        HostServices* services = ServicesOf(host);
        if (fileName == nullptr || services == nullptr) return 0;
        // Filled with a non-zero byte so that a conversion that failed or was cut short
        // leaves no terminator behind, and the name is refused rather than opened truncated.
        char name[HOST_PATH_CAPACITY];
        std::memset(name, 0xFF, sizeof name);
        services->hostWideToAnsi(name, HOST_PATH_CAPACITY, fileName,
                                 static_cast<std::int32_t>(WideLength(fileName) + 1));
        if (std::memchr(name, 0, sizeof name) == nullptr) return 0;
        return Open(context, name);
    } catch (...) {
        return 0;
    }
}

std::int32_t MORVANE_CALL AlzNextEntryA(HostRecord* host, ArchiveContext* context,
                                        HostEntryInfo<char>* info) {
    try {
        EntryRecord* entry = EntryToDescribe(context, info);
        if (entry == nullptr) return 0;
        DescribeEntry(*entry, info);
        // Names hold at most 255 bytes; the bound only guards a record the reader didn't
        // make.
        const char* name = entry->name != nullptr ? entry->name : "";
        std::strncpy(info->fileName, name, HOST_PATH_CAPACITY - 1);
        info->fileName[HOST_PATH_CAPACITY - 1] = 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

std::int32_t MORVANE_CALL AlzNextEntryW(HostRecord* host, ArchiveContext* context,
                                        HostEntryInfo<char16_t>* info) {
    try {
        HostServices* services = ServicesOf(host);
        if (services == nullptr) return 0;
        EntryRecord* entry = EntryToDescribe(context, info);
        if (entry == nullptr) return 0;
        DescribeEntry(*entry, info);
        // The host's conversion need not terminate its output: clear the field first so the
        // name arrives terminated whatever the previous entry left there.
        std::memset(info->fileName, 0, sizeof info->fileName);
        const char* name = entry->name != nullptr ? entry->name : "";
        services->hostAnsiToWide(info->fileName, HOST_PATH_CAPACITY, name,
                                 static_cast<std::int32_t>(std::strlen(name)));
        info->fileName[HOST_PATH_CAPACITY - 1] = 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

std::int32_t MORVANE_CALL AlzExtract(HostRecord* host, ArchiveContext* context, std::int32_t mode,
                                     void* buffer, std::uint32_t bufferSize) {
    try {
        if (context == nullptr || context->pluginArchive == nullptr) return 0;
        PluginArchive* archive = context->pluginArchive;
        CTorvex& reader = archive->archiveReader;
        if (archive->cursor == nullptr || archive->cursor >= reader.entries.end()) return 0;
        if (mode == HOST_MODE_SKIP) {
            ++archive->cursor;
            return 0;
        }
        if (mode != HOST_MODE_EXTRACT) return 0;
        reader.SelectEntry(archive->cursor);
        // The cursor moves on whether or not the entry came out whole; the host learns from
        // the result which it was. An entry longer than the buffer did not, whatever its CRC
        // says: the host sizes the buffer by fileSize, which holds only the low half of a size
        // of 4 GiB or more, and a damaged record may claim less than the entry holds. Nor did
        // an entry that gave fewer bytes than recorded, whatever its CRC says: the host writes
        // the whole buffer it sized by the record.
        EntryRecord* const entry = archive->cursor;
        ++archive->cursor;
        bool fitted = true;
        std::uint64_t decoded = 0;
        const int extracted = reader.ExtractToMemory(buffer, bufferSize, &fitted, &decoded);
        return extracted != 0 && fitted && decoded == entry->uncompressedSize ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

std::int32_t MORVANE_CALL AlzClose(HostRecord* host, ArchiveContext* context) {
    try {
        if (context != nullptr && context->pluginArchive != nullptr) {
            delete context->pluginArchive;
            context->pluginArchive = nullptr;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

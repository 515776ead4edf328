// morvane-host: stands where the host application stands. It loads the plugin, asks for its
// info in the ANSI or (--wide) the wide form, registers the format through its own service
// table, and drives detect, open, next-entry, extract and close in the host's order.
//
//   morvane-host [--wide] [--plugin PATH] list ARCHIVE
//   morvane-host [--wide] [--plugin PATH] extract ARCHIVE DIR
//   morvane-host --version
//
// Exit status: 0 all went well, 2 some entry failed to extract, 3 the file was not detected as
// an archive, 4 it could not be opened, 1 for a bad command line or a plugin that won't load.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define HOST_DUP _dup
#define HOST_DUP2 _dup2
#define HOST_FDOPEN _fdopen
#define HOST_CLOSE _close
#else
#include <unistd.h>
#define HOST_DUP dup
#define HOST_DUP2 dup2
#define HOST_FDOPEN fdopen
#define HOST_CLOSE close
#endif

#include "host_os.h"
#include "host_records.h"
#include "host_safe_path.h"
#include "host_services.h"
#include "platform_time.h"
#include "quill_version.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_ENTRY_FAILED = 2;
constexpr int EXIT_NOT_DETECTED = 3;
constexpr int EXIT_OPEN_FAILED = 4;

struct Options {
    bool wide = false;
    std::u16string plugin;
    std::u16string command;
    std::u16string archive;
    std::u16string folder;
};

// The plugin prints its check reports on standard output, as the host lets it; here standard
// output carries one record per line for whoever reads it. The records go to a copy of the
// original standard output, and standard output itself becomes standard error for the rest of
// the run, so whatever the plugin prints lands there.
std::FILE* SetRecordsApart() {
    std::fflush(stdout);
    const int copy = HOST_DUP(1);
    if (copy < 0) return stdout;
    std::FILE* records = HOST_FDOPEN(copy, "w");
    if (records == nullptr) {
        HOST_CLOSE(copy);
        return stdout;
    }
    HOST_DUP2(2, 1);
    return records;
}

// A name as one line of a record: control characters would start a forged record or reach the
// terminal, so each shows as \xNN, as quill shows them.
std::string Shown(const std::u16string& name) {
    std::u16string visible;
    for (const char16_t c : name) {
        if (c < 0x20 || c == 0x7F) {
            static const char HEX[] = "0123456789ABCDEF";
            visible += u"\\x";
            visible += static_cast<char16_t>(HEX[c >> 4]);
            visible += static_cast<char16_t>(HEX[c & 0xF]);
        } else {
            visible += c;
        }
    }
    return HostUtf16ToUtf8(visible);
}

// FILETIME as "YYYY-MM-DD HH:MM:SS" in UTC, by the proleptic Gregorian calendar.
std::string FormatUtc(const HostFileTime& fileTime) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(fileTime.high) << 32) | fileTime.low;
    const std::int64_t seconds =
        static_cast<std::int64_t>(ticks / FILETIME_TICKS_PER_SECOND) -
        static_cast<std::int64_t>(FILETIME_UNIX_EPOCH / FILETIME_TICKS_PER_SECOND);
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date, counting in 400-year eras from 0000-03-01.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

// The entry's name as UTF-16, from either form of the record.
std::u16string EntryName(const HostEntryInfo<char>& info) {
    std::size_t length = 0;
    while (length < HOST_PATH_CAPACITY && info.fileName[length] != 0)
        ++length;
    return HostCp949ToUtf16(info.fileName, length);
}

std::u16string EntryName(const HostEntryInfo<char16_t>& info) {
    std::size_t length = 0;
    while (length < HOST_PATH_CAPACITY && info.fileName[length] != 0)
        ++length;
    return std::u16string(info.fileName, length);
}

// The archive's name in the form the handlers take.
bool ArchiveName(const std::u16string& path, std::string* name) {
    return HostUtf16ToNative(path.data(), path.size(), name);
}

bool ArchiveName(const std::u16string& path, std::u16string* name) {
    *name = path;
    return true;
}

// One entry's bytes, as fresh zero pages from the OS.
class Buffer {
  public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { HostFreePages(pages_, size_); }
    bool Take(std::size_t size) {
        pages_ = HostZeroPages(size);
        size_ = size;
        return pages_ != nullptr;
    }
    std::uint8_t* Get() const { return pages_; }

  private:
    std::uint8_t* pages_ = nullptr;
    std::size_t size_ = 0;
};

// Extracts the entry under the cursor and writes it under the folder. Returns whether it
// came out whole and landed where it belongs.
template <typename Char>
bool ExtractEntry(const FormatDescriptor<Char>& format, HostRecord* host, ArchiveContext* context,
                  const HostEntryInfo<Char>& info, const std::u16string& name,
                  const std::u16string& folder) {
    std::vector<std::u16string> path;
    if (!HostSafeComponents(name, &path)) {
        format.extractHandler(host, context, HOST_MODE_SKIP, nullptr, 0);
        return false;
    }
    // The size is whatever the archive claims, up to 4 GiB, and a 32-bit host cannot have
    // half of that range at all: such a claim fails this entry, not the run. Fresh zero pages
    // make a claim cost only the pages the plugin writes, and what the plugin leaves unwritten
    // goes to the file as zeros, never as old heap contents.
    Buffer buffer;
    if (info.fileSize != 0) {
        if (!buffer.Take(info.fileSize)) {
            std::fprintf(stderr, "morvane-host: no room for the %u bytes of %s\n",
                         static_cast<unsigned>(info.fileSize), Shown(name).c_str());
            format.extractHandler(host, context, HOST_MODE_SKIP, nullptr, 0);
            return false;
        }
    }
    const std::int32_t extracted =
        format.extractHandler(host, context, HOST_MODE_EXTRACT, buffer.Get(), info.fileSize);
    if (extracted != 1) return false;
    if (info.fileAttributes & HOST_ATTRIBUTE_DIRECTORY) return HostMakeDirectories(folder, path);
    return HostWriteFile(folder, path, buffer.Get(), info.fileSize);
}

template <typename Char>
int Run(const Options& options, void* infoExport, std::FILE* records) {
    using GetInfoFn = std::int32_t(MORVANE_CALL*)(PluginInfo<Char>*);
    PluginInfo<Char> info{};
    reinterpret_cast<GetInfoFn>(infoExport)(&info);
    HostObject hostObject{HostServiceTable(options.wide)};
    info.registerFormats(&hostObject);
    const auto* format = static_cast<const FormatDescriptor<Char>*>(HostRegisteredFormat());
    if (format == nullptr) {
        std::fprintf(stderr, "morvane-host: the plugin registered no format\n");
        return EXIT_USAGE;
    }
    HostRecord host{{nullptr, nullptr}, &hostObject};

    std::basic_string<Char> archive;
    if (!ArchiveName(options.archive, &archive)) return EXIT_NOT_DETECTED;
    if (format->detectHandler(&host, archive.c_str()) != 1) return EXIT_NOT_DETECTED;
    ArchiveContext context{nullptr, nullptr};
    if (format->openHandler(&host, &context, archive.c_str()) != 1) return EXIT_OPEN_FAILED;

    const bool extracting = options.command == u"extract";
    if (extracting && !HostCreateFolder(options.folder)) {
        std::fprintf(stderr, "morvane-host: cannot create the folder %s\n",
                     HostUtf16ToUtf8(options.folder).c_str());
        format->closeHandler(&host, &context);
        return EXIT_ENTRY_FAILED;
    }
    bool anyFailed = false;
    // One record for the whole archive, as the host keeps it: whatever one entry leaves in
    // it is there when the next is described.
    HostEntryInfo<Char> entry{};
    while (format->nextEntryHandler(&host, &context, &entry) == 1) {
        const std::u16string name = EntryName(entry);
        const std::string shown = Shown(name);
        if (!extracting) {
            std::fprintf(records, "%c\t%u\t%s\t%s\n",
                         (entry.fileAttributes & HOST_ATTRIBUTE_DIRECTORY) ? 'D' : 'F',
                         static_cast<unsigned>(entry.fileSize), FormatUtc(entry.fileTime).c_str(),
                         shown.c_str());
            format->extractHandler(&host, &context, HOST_MODE_SKIP, nullptr, 0);
            continue;
        }
        const bool ok = ExtractEntry(*format, &host, &context, entry, name, options.folder);
        std::fprintf(records, "%s %s\n", ok ? "ok" : "failed", shown.c_str());
        anyFailed = anyFailed || !ok;
    }
    format->closeHandler(&host, &context);
    return anyFailed ? EXIT_ENTRY_FAILED : EXIT_OK;
}

bool ParseOptions(const std::vector<std::u16string>& arguments, Options* options) {
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        if (arguments[i] == u"--wide") {
            options->wide = true;
        } else if (arguments[i] == u"--plugin" && i + 1 < arguments.size()) {
            options->plugin = arguments[++i];
        } else {
            break;
        }
    }
    const std::size_t rest = arguments.size() - i;
    if (rest == 2 && arguments[i] == u"list") {
        options->command = arguments[i];
        options->archive = arguments[i + 1];
        return true;
    }
    if (rest == 3 && arguments[i] == u"extract") {
        options->command = arguments[i];
        options->archive = arguments[i + 1];
        options->folder = arguments[i + 2];
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("morvane-host %s\n", QUILL_VERSION);
        return EXIT_OK;
    }
    Options options;
    if (!ParseOptions(HostArguments(argc, argv), &options)) {
        std::fprintf(stderr,
                     "usage: morvane-host [--wide] [--plugin PATH] list ARCHIVE\n"
                     "       morvane-host [--wide] [--plugin PATH] extract ARCHIVE DIR\n"
                     "       morvane-host --version\n");
        return EXIT_USAGE;
    }
    if (options.plugin.empty()) options.plugin = HostDefaultPluginPath();
    std::FILE* records = SetRecordsApart();
    std::string error;
    void* infoExport = HostLoadInfoExport(options.plugin, options.wide, &error);
    if (infoExport == nullptr) {
        std::fprintf(stderr, "morvane-host: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    const int status = options.wide ? Run<char16_t>(options, infoExport, records)
                                    : Run<char>(options, infoExport, records);
    std::fflush(records);
    std::fflush(stdout);
    return status;
}

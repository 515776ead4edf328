// The shipped plugin DLL against the plugin's own sources, input by input. The DLL runs under
// the PE loader of the 32-bit host stand-in; the same plugin sources are linked into this
// program (quill_plugin). Both are driven alike through the stand-in's host services, and for
// every input and both character forms they must give the host exactly the same: every
// handler's result, every entry record byte for byte, every extraction buffer whole (the bytes
// around the extracted ones too), and the reader's check reports at the same point of the run.
//
// The native side is the static library rather than a dlopen'd quillmark.so: the same objects,
// no second loader, and its check reports can reach this program through the reader's report
// function, replaced below, while the DLL's go through its runtime to a stream of ours
// (HostPeSetStandardOutput). Nothing redirects the process's file descriptors.
//
//   dll_diff DLL replay [--reader DIR] [--plugin DIR]...
//       every saved input, once; exit 1 when any differs
//   dll_diff DLL mutate SECONDS SEED [--reader DIR] [--plugin DIR]...
//       mutations of the saved inputs for SECONDS; an input that differs, crashes or hangs is
//       saved into the folder of the input it came from as dll-SEED-ITERATION
//
// Inputs are read as the fuzzers read them: --plugin as fuzz_plugin's (a byte of skip/extract
// modes, then the archive), --reader as fuzz_reader's (a byte that cuts the rest into one to
// three volumes; every entry extracted, in the ANSI form into a buffer of its recorded size,
// in the wide form into 7 bytes).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_pe_imports.h"
#include "host_pe_module.h"
#include "host_records.h"
#include "host_services.h"
#include "mkalz.h"
#include "plugin_api.h"
#include "torvex_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Announced sizes above this are extracted into no buffer, as the fuzzers do.
constexpr std::uint32_t BUFFER_CAP = 1u << 20;
// Bytes past the end of each buffer, filled like the rest, that no extraction may touch.
constexpr std::uint32_t GUARD = 16;
constexpr std::uint32_t SMALL_BUFFER = 7;
constexpr int MAX_STEPS = 100000;
constexpr std::size_t MAX_MUTATION_SIZE = 1u << 16;
// A mutation that runs longer than this under the emulator is kept as a hang.
constexpr unsigned HANG_SECONDS = 60;

// ---- the two plugins ----------------------------------------------------------------------

// Check reports of each side since they were last taken.
std::string nativeReports;
std::string dllReports;

ssize_t AppendToDllReports(void*, const char* data, size_t size) {
    dllReports.append(data, size);
    return static_cast<ssize_t>(size);
}

struct Plugin {
    const FormatDescriptor<char>* ansi;
    const FormatDescriptor<char16_t>* wide;
    std::string* reports;
};

template <typename Char>
const FormatDescriptor<Char>* Register(std::int32_t(MORVANE_CALL* getInfo)(PluginInfo<Char>*),
                                       bool wide) {
    PluginInfo<Char> info{};
    getInfo(&info);
    HostObject object{HostServiceTable(wide)};
    if (info.registerFormats == nullptr || info.registerFormats(&object) != 1) return nullptr;
    return static_cast<const FormatDescriptor<Char>*>(HostRegisteredFormat());
}

bool LoadDll(const std::string& path, Plugin* dll) {
    static HostPeModule module;
    std::string error;
    if (!HostPeLoad(path, &module, &error)) {
        std::fprintf(stderr, "dll_diff: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    using GetInfoA = std::int32_t(MORVANE_CALL*)(PluginInfo<char>*);
    using GetInfoW = std::int32_t(MORVANE_CALL*)(PluginInfo<char16_t>*);
    void* exportA = HostPeExport(module, 1);
    void* exportW = HostPeExport(module, 2);
    if (exportA == nullptr || exportW == nullptr) {
        std::fprintf(stderr, "dll_diff: %s lacks the exports with ordinals 1 and 2\n",
                     path.c_str());
        return false;
    }
    cookie_io_functions_t io{};
    io.write = AppendToDllReports;
    std::FILE* stream = fopencookie(nullptr, "w", io);
    if (stream == nullptr) return false;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    HostPeSetStandardOutput(stream);
    dll->ansi = Register(reinterpret_cast<GetInfoA>(exportA), false);
    dll->wide = Register(reinterpret_cast<GetInfoW>(exportW), true);
    dll->reports = &dllReports;
    return dll->ansi != nullptr && dll->wide != nullptr;
}

Plugin NativePlugin() {
    return {Register(MorvanePluginGetInfoA, false), Register(MorvanePluginGetInfoW, true),
            &nativeReports};
}

// ---- one run: what the host sees --------------------------------------------------------

struct Transcript {
    std::string events;          // a line per handler call and per check report
    std::vector<Bytes> buffers;  // each extraction buffer after its call, guard included
};

struct Plan {
    std::uint8_t modes;  // bit (step % 8) set: extract that entry, else skip it
    bool small;          // extract into SMALL_BUFFER bytes instead of the recorded size
};

std::string Hex(const void* data, std::size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 15];
    }
    return text;
}

// What the runs went through, on the DLL's side, for the summary.
struct Counts {
    long calls = 0;
    long extractions = 0;
    long reports = 0;
} counts;

class Recorder {
  public:
    Recorder(std::string* reports, Transcript* transcript)
        : reports_(reports), transcript_(transcript) {
        reports_->clear();
    }
    // The call's line, then the reports it made.
    void Note(const std::string& line) {
        transcript_->events += line + "\n";
        if (reports_ == &dllReports) {
            ++counts.calls;
            counts.reports += std::count(reports_->begin(), reports_->end(), '\n');
        }
        std::size_t start = 0;
        while (start < reports_->size()) {
            std::size_t end = reports_->find('\n', start);
            if (end == std::string::npos) end = reports_->size();
            transcript_->events += "report " + reports_->substr(start, end - start) + "\n";
            start = end + 1;
        }
        reports_->clear();
    }

  private:
    std::string* reports_;
    Transcript* transcript_;
};

template <typename Char>
void Drive(const FormatDescriptor<Char>& format, bool wide, const Char* name, const Plan& plan,
           std::string* reports, Transcript* transcript) {
    Recorder record(reports, transcript);
    HostObject object{HostServiceTable(wide)};
    HostRecord host{{nullptr, nullptr}, &object};
    record.Note("detect " + std::to_string(format.detectHandler(&host, name)));
    ArchiveContext context{nullptr, nullptr};
    const std::int32_t opened = format.openHandler(&host, &context, name);
    record.Note("open " + std::to_string(opened));
    if (opened != 1) return;
    // One record for the archive, as the host keeps it, filled with a byte no field starts
    // with, so that whatever the plugin writes or leaves shows.
    HostEntryInfo<Char> info;
    std::memset(&info, 0x5A, sizeof info);
    for (int step = 0; step < MAX_STEPS; ++step) {
        const std::int32_t described = format.nextEntryHandler(&host, &context, &info);
        record.Note("next " + std::to_string(described) + " " + Hex(&info, sizeof info));
        if (described != 1) break;
        const bool extract = (plan.modes >> (step % 8)) & 1;
        std::uint32_t size = 0;
        Bytes buffer;
        if (extract) {
            size = plan.small ? SMALL_BUFFER : info.fileSize;
            if (size <= BUFFER_CAP) buffer.assign(size + GUARD, 0xA5);
        }
        const std::int32_t result = format.extractHandler(
            &host, &context, extract ? 1 : 0, buffer.empty() ? nullptr : buffer.data(), size);
        record.Note("extract " + std::to_string(extract) + " " + std::to_string(size) + " " +
                    std::to_string(result));
        if (extract && reports == &dllReports) ++counts.extractions;
        transcript->buffers.push_back(std::move(buffer));
    }
    record.Note("close " + std::to_string(format.closeHandler(&host, &context)));
}

// ---- inputs -------------------------------------------------------------------------------

enum class Kind { PLUGIN, READER };

struct Input {
    std::string path;    // where it was read from, or what it was mutated from
    std::string folder;  // where a finding made from it is kept
    Kind kind;
    Bytes bytes;
};

const std::string& ArchivePath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/quill-dll-diff-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        return std::string(pattern) + "/fuzz.alz";
    }();
    return path;
}

void WriteVolume(const std::string& path, const std::uint8_t* data, std::size_t size, bool leading,
                 bool trailing) {
    static const std::uint8_t FILLER[16] = {};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (leading) out.write(reinterpret_cast<const char*>(FILLER), 8);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (trailing) out.write(reinterpret_cast<const char*>(FILLER), 16);
}

// Writes the archive the input describes and returns the plans of the two forms.
bool Prepare(const Input& input, Plan* ansi, Plan* wide) {
    if (input.bytes.empty()) return false;
    const std::uint8_t first = input.bytes[0];
    const std::uint8_t* data = input.bytes.data() + 1;
    const std::size_t size = input.bytes.size() - 1;
    const std::string& path = ArchivePath();
    int volumes = 1;
    if (input.kind == Kind::PLUGIN) {
        WriteVolume(path, data, size, false, false);
        *ansi = {first, false};
        *wide = {static_cast<std::uint8_t>(~first), false};
    } else {
        // As fuzz_reader cuts it.
        volumes = 1 + first % 3;
        const std::size_t share = 1 + (first >> 2) % 15;
        const std::size_t firstEnd = size * share / 16;
        const std::size_t ends[3] = {volumes == 1 ? size : firstEnd,
                                     volumes == 2 ? size : firstEnd + (size - firstEnd) / 2, size};
        std::size_t start = 0;
        for (int i = 0; i < volumes; ++i) {
            WriteVolume(mkalz::VolumeName(path, i), data + start, ends[i] - start, i > 0,
                        i < volumes - 1);
            start = ends[i];
        }
        *ansi = {0xFF, false};
        *wide = {0xFF, true};
    }
    // A later volume left by an earlier input would change the set.
    for (int i = volumes; i < 3; ++i)
        unlink(mkalz::VolumeName(path, i).c_str());
    return true;
}

// The first line where two transcripts part, for the report.
std::string WhereTheyPart(const Transcript& dll, const Transcript& native) {
    if (dll.events != native.events) {
        std::size_t at = 0;
        while (at < dll.events.size() && at < native.events.size() &&
               dll.events[at] == native.events[at])
            ++at;
        const auto line = [at](const std::string& text) {
            const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
            const std::size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
            const std::size_t end = text.find('\n', from);
            return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        };
        return "  DLL:    " + line(dll.events).substr(0, 200) +
               "\n  native: " + line(native.events).substr(0, 200) + "\n";
    }
    for (std::size_t i = 0; i < dll.buffers.size(); ++i) {
        if (dll.buffers[i] == native.buffers[i]) continue;
        const auto parted =
            std::mismatch(dll.buffers[i].begin(), dll.buffers[i].end(), native.buffers[i].begin());
        return "  extraction " + std::to_string(i + 1) + " differs at byte " +
               std::to_string(parted.first - dll.buffers[i].begin()) + " of " +
               std::to_string(dll.buffers[i].size()) + "\n";
    }
    return "";
}

// Runs the input through both plugins in both forms; returns what differs, or "".
std::string Compare(const Input& input, const Plugin& dll, const Plugin& native) {
    Plan ansi{};
    Plan wide{};
    if (!Prepare(input, &ansi, &wide)) return "";
    const std::string& path = ArchivePath();
    const std::u16string widePath(path.begin(), path.end());
    std::string found;
    for (const bool isWide : {false, true}) {
        Transcript fromDll;
        Transcript fromNative;
        if (isWide) {
            Drive(*dll.wide, true, widePath.c_str(), wide, dll.reports, &fromDll);
            Drive(*native.wide, true, widePath.c_str(), wide, native.reports, &fromNative);
        } else {
            Drive(*dll.ansi, false, path.c_str(), ansi, dll.reports, &fromDll);
            Drive(*native.ansi, false, path.c_str(), ansi, native.reports, &fromNative);
        }
        if (fromDll.events != fromNative.events || fromDll.buffers != fromNative.buffers) {
            found += std::string(isWide ? "wide" : "ANSI") + " form:\n" +
                     WhereTheyPart(fromDll, fromNative);
        }
    }
    return found;
}

bool ReadInputs(const std::string& folder, Kind kind, std::vector<Input>* inputs) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        std::fprintf(stderr, "dll_diff: cannot read %s\n", folder.c_str());
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    // In name order, so that a seed means the same mutations on the same corpus.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        std::ifstream in(path, std::ios::binary);
        inputs->push_back(
            {path, folder, kind,
             Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    return true;
}

// ---- what a crash or a hang leaves --------------------------------------------------------

// Set before each input: the handler may only use what is already there.
const char* runningWhat = "";
const Input* runningInput = nullptr;
char keepAs[512] = "";  // empty: replaying, nothing to keep

void WriteAll(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n <= 0) return;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

void OnFatalSignal(int signal) {
    const char* what = signal == SIGALRM ? "dll_diff: hung on " : "dll_diff: crashed on ";
    WriteAll(2, what, std::strlen(what));
    WriteAll(2, runningWhat, std::strlen(runningWhat));
    if (keepAs[0] != 0 && runningInput != nullptr) {
        const int fd = open(keepAs, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            WriteAll(fd, runningInput->bytes.data(), runningInput->bytes.size());
            close(fd);
            WriteAll(2, "; kept as ", 10);
            WriteAll(2, keepAs, std::strlen(keepAs));
        }
    }
    WriteAll(2, "\n", 1);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void CatchFatalSignals() {
    static std::vector<char> stack(1u << 16);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_ONSTACK;
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM})
        sigaction(signal, &action, nullptr);
}

// ---- replay and mutation ----------------------------------------------------------------

int Replay(const std::vector<Input>& inputs, const Plugin& dll, const Plugin& native) {
    const auto start = std::chrono::steady_clock::now();
    int differing = 0;
    for (const Input& input : inputs) {
        runningWhat = input.path.c_str();
        runningInput = &input;
        const std::string found = Compare(input, dll, native);
        if (!found.empty()) {
            ++differing;
            std::printf("DIFFERS: %s\n%s", input.path.c_str(), found.c_str());
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "replayed %zu inputs in both forms through the DLL and natively in %.1f s "
        "(%ld handler calls, %ld extractions, %ld check reports each); %d differ\n",
        inputs.size(), seconds, counts.calls, counts.extractions, counts.reports, differing);
    return differing == 0 && !inputs.empty() ? 0 : 1;
}

// splitmix64: each iteration's mutations follow from the seed and the iteration alone.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t bound) { return bound == 0 ? 0 : Next() % bound; }
};

// Values that sizes, counts and positions in headers go wrong with.
const std::uint32_t EDGES[] = {0,          1,          0x7F,       0x80,       0xFF,
                               0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,
                               0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF, 900000};

void Mutate(Random* random, const std::vector<Input>& inputs, Bytes* bytes) {
    const int count = 1 + static_cast<int>(random->Below(6));
    for (int i = 0; i < count; ++i) {
        const std::size_t size = bytes->size();
        const std::size_t at = random->Below(size + 1);
        switch (random->Below(8)) {
            case 0:  // flip a bit
                if (at < size) (*bytes)[at] ^= static_cast<std::uint8_t>(1u << random->Below(8));
                break;
            case 1:  // a byte of any value
                if (at < size) (*bytes)[at] = static_cast<std::uint8_t>(random->Next());
                break;
            case 2:  // an edge value, 1, 2, 4 or 8 bytes wide, little-endian
            {
                const std::uint64_t value = EDGES[random->Below(std::size(EDGES))];
                const std::size_t width = std::size_t{1} << random->Below(4);
                for (std::size_t k = 0; k < width && at + k < size; ++k)
                    (*bytes)[at + k] = static_cast<std::uint8_t>(value >> (8 * (k % 4)));
                break;
            }
            case 3:  // bytes inserted
            {
                Bytes inserted(1 + random->Below(32));
                for (std::uint8_t& b : inserted)
                    b = static_cast<std::uint8_t>(random->Next());
                bytes->insert(bytes->begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(),
                              inserted.end());
                break;
            }
            case 4:  // bytes removed
            {
                const std::size_t length = std::min(size - at, 1 + random->Below(64));
                bytes->erase(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                             bytes->begin() + static_cast<std::ptrdiff_t>(at + length));
                break;
            }
            case 5:  // a piece copied elsewhere
            {
                if (size == 0) break;
                const std::size_t from = random->Below(size);
                const std::size_t length = std::min(size - from, 1 + random->Below(256));
                const Bytes piece(bytes->begin() + static_cast<std::ptrdiff_t>(from),
                                  bytes->begin() + static_cast<std::ptrdiff_t>(from + length));
                bytes->insert(bytes->begin() + static_cast<std::ptrdiff_t>(at), piece.begin(),
                              piece.end());
                break;
            }
            case 6:  // cut short
                bytes->resize(std::max<std::size_t>(1, at));
                break;
            default:  // the tail of another input spliced on
            {
                const Bytes& other = inputs[random->Below(inputs.size())].bytes;
                const std::size_t from = random->Below(other.size());
                bytes->resize(std::max<std::size_t>(1, at));
                bytes->insert(bytes->end(), other.begin() + static_cast<std::ptrdiff_t>(from),
                              other.end());
                break;
            }
        }
        if (bytes->size() > MAX_MUTATION_SIZE) bytes->resize(MAX_MUTATION_SIZE);
    }
}

void Keep(const Input& input, const char* path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.bytes.data()),
              static_cast<std::streamsize>(input.bytes.size()));
}

int MutateFor(double seconds, std::uint64_t seed, const std::vector<Input>& inputs,
              const Plugin& dll, const Plugin& native) {
    if (inputs.empty()) return 1;
    std::printf("mutating %zu inputs for %.0f s, seed %llu\n", inputs.size(), seconds,
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::uint64_t iteration = 0;
    int differing = 0;
    std::string what;
    for (; elapsed() < seconds; ++iteration) {
        Random random{seed ^ (iteration * 0xD1342543DE82EF95u)};
        const Input& base = inputs[random.Below(inputs.size())];
        Input mutated{base.path, base.folder, base.kind, base.bytes};
        Mutate(&random, inputs, &mutated.bytes);
        what = "seed " + std::to_string(seed) + " iteration " + std::to_string(iteration) +
               " (a mutation of " + base.path + ")";
        std::snprintf(keepAs, sizeof keepAs, "%s/dll-%llu-%llu", base.folder.c_str(),
                      static_cast<unsigned long long>(seed),
                      static_cast<unsigned long long>(iteration));
        runningWhat = what.c_str();
        runningInput = &mutated;
        alarm(HANG_SECONDS);
        const std::string found = Compare(mutated, dll, native);
        alarm(0);
        if (!found.empty()) {
            ++differing;
            Keep(mutated, keepAs);
            std::printf("DIFFERS: %s; kept as %s\n%s", what.c_str(), keepAs, found.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("%llu mutations in %.1f s (%.1f a second), seed %llu; %d differ\n",
                static_cast<unsigned long long>(iteration), elapsed(),
                static_cast<double>(iteration) / elapsed(), static_cast<unsigned long long>(seed),
                differing);
    return differing == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: dll_diff DLL replay [--reader DIR] [--plugin DIR]...\n"
                 "       dll_diff DLL mutate SECONDS SEED [--reader DIR] [--plugin DIR]...\n");
    return 2;
}

}  // namespace

// The native side's check reports: this program's own version of the reader's default report
// function, linked in place of src/reader/torvex_check_report.cpp, with the same line. (The
// plugin makes its readers inside its handlers, so their check hooks are out of reach here.)
void TorvexCheckReport(const char* sourceFile, int line) {
    const char* base = sourceFile;
    for (const char* p = sourceFile; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    nativeReports +=
        "torvex assert at file:" + std::string(base) + " line:" + std::to_string(line) + "\n";
}

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[2];
    int next = 3;
    double seconds = 0;
    std::uint64_t seed = 0;
    if (command == "mutate") {
        if (argc < 5) return Usage();
        seconds = std::strtod(argv[3], nullptr);
        seed = std::strtoull(argv[4], nullptr, 10);
        next = 5;
    } else if (command != "replay") {
        return Usage();
    }
    std::vector<Input> inputs;
    for (; next + 1 < argc; next += 2) {
        const std::string option = argv[next];
        if (option != "--reader" && option != "--plugin") return Usage();
        if (!ReadInputs(argv[next + 1], option == "--reader" ? Kind::READER : Kind::PLUGIN,
                        &inputs))
            return 1;
    }
    if (next != argc) return Usage();

    Plugin dll{};
    if (!LoadDll(argv[1], &dll)) return 1;
    const Plugin native = NativePlugin();
    CatchFatalSignals();
    const int status = command == "replay" ? Replay(inputs, dll, native)
                                           : MutateFor(seconds, seed, inputs, dll, native);
    HostPeSetStandardOutput(nullptr);
    return status;
}

// Arbitrary bytes as an archive, driven through the plugin's handlers in the host's order with
// the in-process fake host: detect, open, then next-entry and extract (skip or extract, into a
// buffer of the announced size) until the list ends, then close; once in each character form.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fake_host.h"
#include "fuzz_memory.h"
#include "plugin_api.h"

namespace {

// Larger announced sizes are extracted into no buffer, so one input can't ask for gigabytes.
constexpr std::uint32_t BUFFER_CAP = 1u << 20;
static_assert(BUFFER_CAP <= fuzzmem::ROOM_CAP);

const std::string& ArchivePath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/quill-fuzz-plugin-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return std::string(pattern) + "/fuzz.alz";
    }();
    return path;
}

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

template <typename Char, typename Detect, typename Open, typename Next>
void Drive(const Char* name, Detect detect, Open open, Next next, std::uint8_t modes) {
    HostRecord* host = &fakeHost.record;
    detect(host, name);
    ArchiveContext context{};
    if (!open(host, &context, name)) return;
    HostEntryInfo<Char> info{};
    for (int step = 0; step < 100000 && next(host, &context, &info); ++step) {
        // Each bit of the mode byte picks skip or extract for one entry in turn.
        const bool extract = (modes >> (step % 8)) & 1;
        void* target = nullptr;
        if (extract && info.fileSize <= BUFFER_CAP) target = fuzzmem::RoomOf(info.fileSize);
        AlzExtract(host, &context, extract ? 1 : 0, target, extract ? info.fileSize : 0);
    }
    AlzClose(host, &context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t modes = data[0];
    const std::vector<std::uint8_t> archive(data + 1, data + size);
    const std::string& path = ArchivePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(archive.data()),
                  static_cast<std::streamsize>(archive.size()));
    }

    fakeHost.Reset();
    fakeHost.files[path] = archive;
    Drive(path.c_str(), AlzDetectA, AlzOpenA, AlzNextEntryA, modes);

    fakeHost.Reset();
    fakeHost.wideNames = true;
    fakeHost.files[path] = archive;
    const std::u16string wide = Widen(path);
    Drive(wide.c_str(), AlzDetectW, AlzOpenW, AlzNextEntryW, static_cast<std::uint8_t>(~modes));
    return 0;
}

// The shipped DLL as the host meets it, on 32-bit x86: the loader refuses what it cannot bind,
// and the handlers work and keep their calling convention whatever alignment the host's stack
// has at the call (the host promises only 4 bytes).
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_pe_module.h"
#include "host_records.h"
#include "host_services.h"

// Calls function with count 32-bit arguments, esp at the call instruction being shift bytes
// past a 16-byte boundary. *stackLeft receives how far esp moved across the call: 0 when the
// caller removes the arguments (cdecl), 4 * count when the callee does (stdcall).
extern "C" std::int32_t QuillCallShifted(const void* function, const std::uint32_t* args,
                                         std::uint32_t count, std::uint32_t shift,
                                         std::int32_t* stackLeft);
asm(R"(
    .text
    .globl QuillCallShifted
    .type QuillCallShifted, @function
QuillCallShifted:
    push %ebp
    mov %esp, %ebp
    push %esi
    push %edi
    push %ebx
    mov 12(%ebp), %esi
    mov 16(%ebp), %ecx
    lea -256(%esp), %edi
    and $-16, %edi
    add 20(%ebp), %edi
    mov %edi, %esp
    xor %edx, %edx
1:  cmp %ecx, %edx
    jae 2f
    mov (%esi,%edx,4), %eax
    mov %eax, (%edi,%edx,4)
    inc %edx
    jmp 1b
2:  mov %edi, %ebx
    call *8(%ebp)
    mov %esp, %ecx
    sub %ebx, %ecx
    mov 24(%ebp), %edx
    mov %ecx, (%edx)
    lea -12(%ebp), %esp
    pop %ebx
    pop %edi
    pop %esi
    pop %ebp
    ret
    .size QuillCallShifted, .-QuillCallShifted
)");

namespace {

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
}

class ScratchFile {
  public:
    explicit ScratchFile(const std::vector<char>& bytes) {
        char pattern[] = "/tmp/quill-pe-XXXXXX";
        const int fd = mkstemp(pattern);
        path_ = pattern;
        if (fd >= 0) {
            if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) path_.clear();
            close(fd);
        }
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

TEST(PeLoader, RefusesWhatItCannotLoadAndSaysWhy) {
    const std::vector<char> dll = ReadAll(QUILL_PLUGIN_DLL);
    ASSERT_GT(dll.size(), 4096u) << "build the mingw32 preset first: " << QUILL_PLUGIN_DLL;

    // An import this host does not provide: the name in the DLL's import table, renamed.
    std::vector<char> unknownImport = dll;
    const char sleep[] = "Sleep";
    auto at = std::search(unknownImport.begin(), unknownImport.end(), sleep, sleep + sizeof sleep);
    ASSERT_NE(at, unknownImport.end());
    at[4] = 'q';

    std::vector<char> text(100, 'x');
    const std::vector<char> truncated(dll.begin(), dll.begin() + 2048);
    struct Case {
        const char* what;
        std::vector<char> bytes;
        const char* named;
    };
    const Case cases[] = {
        {"an import nobody provides", unknownImport, "KERNEL32.dll!Sleeq"},
        {"an empty file", {}, "no MZ header"},
        {"not a module", text, "no MZ header"},
        {"cut after the headers", truncated, "section outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFile file(c.bytes);
        HostPeModule module;
        std::string error;
        EXPECT_FALSE(HostPeLoad(file.Path(), &module, &error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

std::uint32_t Get32(const std::vector<char>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, &bytes[at], 4);
    return value;
}

void Put32(std::vector<char>* bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(&(*bytes)[at], &value, 4);
}

// Where the optional header and a data directory's RVA stand in the file.
std::size_t OptionalHeader(const std::vector<char>& dll) {
    return Get32(dll, 0x3C) + 24;
}

std::size_t FileOffsetOf(const std::vector<char>& dll, std::uint32_t rva) {
    const std::size_t coff = Get32(dll, 0x3C) + 4;
    const std::uint16_t sections = static_cast<std::uint16_t>(Get32(dll, coff + 2));
    const std::uint16_t optionalSize = static_cast<std::uint16_t>(Get32(dll, coff + 16));
    for (std::size_t i = 0; i < sections; ++i) {
        const std::size_t section = coff + 20 + optionalSize + 40 * i;
        const std::uint32_t start = Get32(dll, section + 12);
        if (rva >= start && rva - start < Get32(dll, section + 16))
            return Get32(dll, section + 20) + (rva - start);
    }
    return 0;
}

// What the process holds: bytes mapped (the image is a mapping of its own) and heap in use.
struct Held {
    std::uint64_t mapped = 0;
    std::size_t heap = 0;
};

Held HeldNow() {
    Held held;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) == 2) held.mapped += end - start;
    }
    held.heap = mallinfo2().uordblks;
    return held;
}

std::uint32_t ThreadTlsArray() {
    std::uint32_t array;
    asm volatile("movl %%fs:0x2C, %0" : "=r"(array));
    return array;
}

// A load that fails after the image is mapped gives back the image and the thread's TLS
// blocks, and leaves the thread block naming the TLS array it named before.
TEST(PeLoader, AFailedLoadGivesBackWhatItTook) {
    const std::vector<char> dll = ReadAll(QUILL_PLUGIN_DLL);
    ASSERT_GT(dll.size(), 4096u) << "build the mingw32 preset first: " << QUILL_PLUGIN_DLL;
    const std::size_t optional = OptionalHeader(dll);
    const std::uint32_t imageSize = Get32(dll, optional + 56);
    const std::uint32_t headersSize = Get32(dll, optional + 60);

    // An entry point that returns FALSE (xor eax, eax; ret 12) in the slack after the
    // section table, which the loader maps with the headers.
    std::vector<char> refuses = dll;
    const std::uint32_t stub = headersSize - 16;
    const char refuse[] = {'\x31', '\xC0', '\xC2', '\x0C', '\x00'};
    ASSERT_TRUE(
        std::all_of(&refuses[stub], &refuses[stub] + sizeof refuse, [](char c) { return c == 0; }));
    std::memcpy(&refuses[stub], refuse, sizeof refuse);
    Put32(&refuses, optional + 16, stub);

    // A TLS directory whose callback array lies past the image: SetUpTls has taken the
    // thread's blocks when it finds out.
    std::vector<char> badCallbacks = dll;
    const std::size_t tls = FileOffsetOf(dll, Get32(dll, optional + 96 + 8 * 9));
    ASSERT_NE(tls, 0u);
    Put32(&badCallbacks, tls + 12, Get32(dll, optional + 28) + imageSize + 0x1000);

    struct Case {
        const char* what;
        const std::vector<char>& bytes;
        const char* named;
    };
    const Case cases[] = {
        {"the entry point refuses", refuses, "refused"},
        {"TLS callbacks outside the image", badCallbacks, "TLS callbacks outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFile file(c.bytes);
        const auto failToLoad = [&] {
            HostPeModule module;
            std::string error;
            EXPECT_FALSE(HostPeLoad(file.Path(), &module, &error));
            EXPECT_NE(error.find(c.named), std::string::npos) << error;
        };
        // The first loads make the thread block, which stays, and fill the allocator's
        // per-thread caches, whose chunks count as in use.
        for (int i = 0; i < 8; ++i)
            failToLoad();
        const std::uint32_t tlsArray = ThreadTlsArray();
        const Held before = HeldNow();
        for (int i = 0; i < 8; ++i)
            failToLoad();
        const Held after = HeldNow();
        EXPECT_LT(after.mapped, before.mapped + imageSize) << "images left mapped";
        EXPECT_EQ(after.heap, before.heap) << "TLS blocks left allocated";
        EXPECT_EQ(ThreadTlsArray(), tlsArray);
    }
}

// The stack pointer the plugin's code uses when it calls back into the host: where it stands
// relative to a 16-byte boundary tells whether the plugin realigned its own stack.
std::uint32_t serviceCallShift = 0xFFFFFFFFu;
HostReadFileFn realReadFile = nullptr;

// Plain cdecl, so that its frame shows the caller's stack as it was.
std::int32_t ProbeReadFile(HostFileHandle handle, void* destination, std::uint32_t count,
                           std::uint32_t* countRead, void* overlapped) {
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    serviceCallShift = static_cast<std::uint32_t>(frame + 8) & 15;  // ebp, return address
    return realReadFile(handle, destination, count, countRead, overlapped);
}

std::int32_t __attribute__((stdcall)) StdcallControl(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a + b);
}

std::uint32_t Word(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Calls a handler shifted and checks that it left the stack as a cdecl function does.
std::int32_t Call(const void* function, std::vector<std::uint32_t> args, std::uint32_t shift) {
    std::int32_t stackLeft = -1;
    const std::int32_t result = QuillCallShifted(
        function, args.data(), static_cast<std::uint32_t>(args.size()), shift, &stackLeft);
    EXPECT_EQ(stackLeft, 0) << "the callee removed its arguments: not the declared cdecl";
    return result;
}

TEST(PeLoader, TheMeasureTellsTheConventionsApart) {
    const std::uint32_t args[] = {40, 2};
    std::int32_t stackLeft = -1;
    EXPECT_EQ(
        QuillCallShifted(reinterpret_cast<const void*>(StdcallControl), args, 2, 4, &stackLeft),
        42);
    EXPECT_EQ(stackLeft, 8);
}

TEST(PeLoader, HandlersWorkOnAStackMisalignedBy4_8And12) {
    HostPeModule dll;
    std::string error;
    ASSERT_TRUE(HostPeLoad(QUILL_PLUGIN_DLL, &dll, &error)) << error;
    const void* infoExport = HostPeExport(dll, 1);
    ASSERT_NE(infoExport, nullptr);
    HostServices* services = HostServiceTable(false);
    realReadFile = services->hostReadFile;
    services->hostReadFile = reinterpret_cast<HostReadFileFn>(ProbeReadFile);

    const std::string archive = std::string(QUILL_FIXTURES) + "/mixed.alz";
    std::vector<std::uint32_t> shiftsSeen;
    for (const std::uint32_t shift : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack at shift " + std::to_string(shift));
        PluginInfo<char> info{};
        Call(infoExport, {Word(&info)}, shift);
        ASSERT_NE(info.registerFormats, nullptr);
        HostObject hostObject{services};
        EXPECT_EQ(
            Call(reinterpret_cast<const void*>(info.registerFormats), {Word(&hostObject)}, shift),
            1);
        const auto* format = static_cast<const FormatDescriptor<char>*>(HostRegisteredFormat());
        ASSERT_NE(format, nullptr);
        HostRecord host{{nullptr, nullptr}, &hostObject};

        serviceCallShift = 0xFFFFFFFFu;
        ASSERT_EQ(Call(reinterpret_cast<const void*>(format->detectHandler),
                       {Word(&host), Word(archive.c_str())}, shift),
                  1);
        shiftsSeen.push_back(serviceCallShift);
        ArchiveContext context{nullptr, nullptr};
        ASSERT_EQ(Call(reinterpret_cast<const void*>(format->openHandler),
                       {Word(&host), Word(&context), Word(archive.c_str())}, shift),
                  1);
        int entries = 0;
        HostEntryInfo<char> entry{};
        while (Call(reinterpret_cast<const void*>(format->nextEntryHandler),
                    {Word(&host), Word(&context), Word(&entry)}, shift) == 1) {
            ++entries;
            // Extraction checks the CRC: 1 means every byte came out right.
            std::vector<std::uint8_t> buffer(entry.fileSize + 1);
            EXPECT_EQ(
                Call(reinterpret_cast<const void*>(format->extractHandler),
                     {Word(&host), Word(&context), 1, Word(buffer.data()), entry.fileSize}, shift),
                1)
                << entry.fileName;
        }
        EXPECT_EQ(entries, 5);
        EXPECT_EQ(Call(reinterpret_cast<const void*>(format->closeHandler),
                       {Word(&host), Word(&context)}, shift),
                  1);
    }
    services->hostReadFile = realReadFile;
    // The plugin realigns on entry, so its own calls stand where they stand whatever the host
    // did; code that trusted the host's alignment would follow it around.
    ASSERT_EQ(shiftsSeen.size(), 4u);
    for (const std::uint32_t seen : shiftsSeen)
        EXPECT_EQ(seen, shiftsSeen[0]) << "the plugin's stack follows the host's alignment";
    EXPECT_NE(shiftsSeen[0], 0xFFFFFFFFu) << "detect never read through the host";
}

}  // namespace

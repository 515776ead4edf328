// The shipped DLL as the host meets it, on 32-bit x86: the loader refuses what it cannot bind,
// and the handlers work and keep their calling convention whatever alignment the host's stack
// has at the call (the host promises only 4 bytes).
#include <gtest/gtest.h>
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

// The PE loader behind host_pe_module.h. Only what a DLL built by our toolchain needs: one
// module, loaded once, driven from the thread that loaded it. Every offset read from the file
// is checked against the image before use, so a damaged DLL fails the load instead of the
// host.
#include "host_pe_module.h"

#include <asm/ldt.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "host_pe_imports.h"

namespace {

// Reads a PE file into memory, maps it as an image and looks up its exports by ordinal. HostPeLoad
// drives the work: ParseHeaders checks the headers, CopySections fills the mapping, then
// relocation, import binding, the thread block and TLS follow in that order before the DLL's own
// code runs. The steps share an Image, which turns RVAs into pointers, and a PendingLoad, which
// owns the mapping until the entry point has accepted it. The thread block is kept in a global and
// reused by later loads. HostPeExport works afterwards from the HostPeModule a successful load
// fills in.
constexpr std::uint16_t MACHINE_I386 = 0x14C;
constexpr std::uint16_t OPTIONAL_MAGIC_PE32 = 0x10B;
constexpr int DIRECTORY_EXPORT = 0;
constexpr int DIRECTORY_IMPORT = 1;
constexpr int DIRECTORY_RELOCATION = 5;
constexpr int DIRECTORY_TLS = 9;
constexpr std::uint32_t DLL_PROCESS_ATTACH = 1;
constexpr std::uint32_t THREAD_BLOCK_SIZE = 0x1000;

using EntryFn = std::int32_t(__attribute__((stdcall)) *)(void* module, std::uint32_t reason,
                                                         void* reserved);

// Built byte by byte, so p needs no alignment: the bytes 4C 01 give 0x014C.
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Stores in the machine's own byte order, which on x86 is the little-endian order Read32 expects.
// The memcpy lets p be unaligned.
void Write32(std::uint8_t* p, std::uint32_t value) {
    std::memcpy(p, &value, 4);
}

// A view of the mapping that owns nothing. At() does no checking, so callers ask Holds() first for
// any RVA that comes from the file.
class Image {
  public:
    Image(std::uint8_t* base, std::uint32_t size) : base_(base), size_(size) {}
    // Whether [rva, rva + length) lies inside the image.
    bool Holds(std::uint32_t rva, std::uint32_t length) const {
        // Subtracts instead of adding so that nothing can wrap. With size_ 0x3000, RVA 0x2FFC
        // holds 4 bytes but not 5, and RVA 0xFFFFFFFC with length 8, whose sum would wrap to 4,
        // fails the first test.
        return rva <= size_ && length <= size_ - rva;
    }
    std::uint8_t* At(std::uint32_t rva) const { return base_ + rva; }
    // An address below the base wraps to a huge RVA, which Holds() then refuses, so callers need
    // no separate lower-bound test.
    std::uint32_t RvaOf(std::uint32_t address) const {
        return address - static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base_));
    }
    // A NUL-terminated string inside the image, or null.
    const char* String(std::uint32_t rva) const {
        if (rva >= size_) return nullptr;
        // The search stops at the image's end, so an unterminated string yields null instead of a
        // read past the mapping.
        const void* end = std::memchr(base_ + rva, 0, size_ - rva);
        return end == nullptr ? nullptr : reinterpret_cast<const char*>(base_ + rva);
    }

  private:
    std::uint8_t* base_;
    std::uint32_t size_;
};

// The header fields the later steps need. After ParseHeaders succeeds, imageSize is between 1 byte
// and 1 GiB, and headersSize fits both the file and the image.
struct Headers {
    std::uint32_t entryPoint;
    std::uint32_t imageBase;
    std::uint32_t imageSize;
    std::uint32_t headersSize;
    std::uint32_t directories[16][2];  // RVA, size
    std::uint32_t sectionTable;        // file offset
    std::uint16_t sectionCount;
};

// *h can be partly written when this returns false, so its contents count only after true.
bool ParseHeaders(const std::vector<std::uint8_t>& file, Headers* h, std::string* error) {
    // 0x40 bytes is the least that lets the four-byte PE offset at 0x3C be read.
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') {
        *error = "not a Windows module (no MZ header)";
        return false;
    }
    const std::uint32_t pe = Read32(&file[0x3C]);
    // 24 covers the signature and the COFF header, 96 the fixed part of a PE32 optional header.
    // Testing pe against the file size first keeps the subtraction from wrapping.
    if (pe > file.size() || file.size() - pe < 24 + 96 || std::memcmp(&file[pe], "PE\0\0", 4)) {
        *error = "not a PE module";
        return false;
    }
    const std::uint8_t* coff = &file[pe + 4];
    const std::uint16_t optionalSize = Read16(coff + 16);
    const std::uint8_t* optional = coff + 20;
    if (Read16(coff) != MACHINE_I386 || optionalSize < 96 ||
        Read16(optional) != OPTIONAL_MAGIC_PE32) {
        *error = "not a 32-bit x86 module";
        return false;
    }
    h->sectionCount = Read16(coff + 2);
    // The section table follows the optional header: pe 0x80 and optionalSize 0xE0 put it at
    // 0x178.
    h->sectionTable = pe + 24 + optionalSize;
    // The first test proves that sectionTable is within the file, so the subtraction in the second
    // cannot wrap. Each section header takes 40 bytes.
    if (file.size() - pe < 24u + optionalSize ||
        (file.size() - h->sectionTable) / 40 < h->sectionCount) {
        *error = "truncated headers";
        return false;
    }
    h->entryPoint = Read32(optional + 16);
    h->imageBase = Read32(optional + 28);
    h->imageSize = Read32(optional + 56);
    h->headersSize = Read32(optional + 60);
    const std::uint32_t directoryCount = Read32(optional + 92);
    std::memset(h->directories, 0, sizeof h->directories);
    // Three limits apply: the declared count, the 16 entries of the array, and what the optional
    // header really covers. An optionalSize of 224 has room for exactly 16, as 96 + 8 * 15 + 8 =
    // 224. Entries not read stay zero, which the import, TLS and export code takes as absent.
    for (std::uint32_t i = 0; i < directoryCount && i < 16 && 96 + 8 * i + 8 <= optionalSize; ++i) {
        h->directories[i][0] = Read32(optional + 96 + 8 * i);
        h->directories[i][1] = Read32(optional + 96 + 8 * i + 4);
    }
    // CopySections copies headersSize bytes with no check of its own, so both the file and the
    // image must be shown to hold them here.
    if (h->imageSize == 0 || h->imageSize > (1u << 30) || h->headersSize > h->imageSize ||
        h->headersSize > file.size()) {
        *error = "bad image size";
        return false;
    }
    return true;
}

// Expects a fresh anonymous mapping: bytes that no section supplies are left as the zeros mmap
// gave.
bool CopySections(const std::vector<std::uint8_t>& file, const Headers& h, const Image& image,
                  std::string* error) {
    std::memcpy(image.At(0), file.data(), h.headersSize);
    for (std::uint16_t i = 0; i < h.sectionCount; ++i) {
        const std::uint8_t* section = &file[h.sectionTable + 40u * i];
        const std::uint32_t virtualSize = Read32(section + 8);
        const std::uint32_t rva = Read32(section + 12);
        std::uint32_t rawSize = Read32(section + 16);
        const std::uint32_t rawOffset = Read32(section + 20);
        // The raw data is padded to the file alignment; only the section's own bytes count.
        if (virtualSize != 0 && rawSize > virtualSize) rawSize = virtualSize;
        // A section without file data, such as uninitialised variables, is already zero in the
        // mapping. Its file offset is not looked at.
        if (rawSize == 0) continue;
        if (rawOffset > file.size() || rawSize > file.size() - rawOffset ||
            !image.Holds(rva, rawSize)) {
            *error = "section outside the file or image";
            return false;
        }
        std::memcpy(image.At(rva), &file[rawOffset], rawSize);
    }
    return true;
}

// Adds delta to each absolute address the DLL lists, in arithmetic modulo 2^32, so a lower base
// works too. With a preferred base of 0x10000000 and a mapping at 0x08000000, delta is 0xF8000000
// and 0x10001234 becomes 0x08001234.
bool Relocate(const Headers& h, const Image& image, std::uint32_t delta, std::string* error) {
    std::uint32_t at = h.directories[DIRECTORY_RELOCATION][0];
    const std::uint32_t size = h.directories[DIRECTORY_RELOCATION][1];
    if (!image.Holds(at, size)) {
        *error = "relocations outside the image";
        return false;
    }
    const std::uint32_t end = at + size;
    // No block may be longer than what remains, so end - at cannot wrap. A tail shorter than a
    // block header is ignored.
    while (end - at >= 8) {
        const std::uint32_t page = Read32(image.At(at));
        const std::uint32_t blockSize = Read32(image.At(at + 4));
        // The minimum of 8 also guarantees progress: a block size of zero would repeat the same
        // block forever.
        if (blockSize < 8 || blockSize > end - at) {
            *error = "bad relocation block";
            return false;
        }
        for (std::uint32_t i = 8; i + 2 <= blockSize; i += 2) {
            // The top four bits are the type and the low twelve the offset in the page: entry
            // 0x3010 in page 0x2000 is type 3 at RVA 0x2010.
            const std::uint16_t entry = Read16(image.At(at + i));
            const int type = entry >> 12;
            const std::uint32_t target = page + (entry & 0xFFF);
            if (type == 0) continue;  // padding
            // Type 3 is a full 32-bit address, the one kind applied here. Any other fails the
            // load, since skipping it would leave a wrong address in place.
            if (type != 3 || !image.Holds(target, 4)) {
                *error = "unsupported relocation";
                return false;
            }
            Write32(image.At(target), Read32(image.At(target)) + delta);
        }
        at += blockSize;
    }
    return true;
}

// Walks the 20-byte import descriptors up to the one whose name and bound table are both zero. The
// directory's size is not used; the Holds() check on each descriptor bounds the walk.
bool BindImports(const Headers& h, const Image& image, std::string* error) {
    std::uint32_t at = h.directories[DIRECTORY_IMPORT][0];
    if (at == 0) return true;
    for (;; at += 20) {
        if (!image.Holds(at, 20)) {
            *error = "imports outside the image";
            return false;
        }
        const std::uint32_t lookup = Read32(image.At(at));
        const std::uint32_t nameRva = Read32(image.At(at + 12));
        const std::uint32_t bound = Read32(image.At(at + 16));
        if (nameRva == 0 && bound == 0) return true;
        const char* module = image.String(nameRva);
        if (module == nullptr) {
            *error = "bad import module name";
            return false;
        }
        // Names come from the lookup table when there is one: the bound table is overwritten.
        std::uint32_t names = lookup != 0 ? lookup : bound;
        // Both cursors advance together. Without a lookup table they are the same address, so each
        // name must be read before its slot is overwritten.
        for (std::uint32_t slot = bound;; slot += 4, names += 4) {
            if (!image.Holds(names, 4) || !image.Holds(slot, 4)) {
                *error = std::string("bad import table of ") + module;
                return false;
            }
            const std::uint32_t thunk = Read32(image.At(names));
            if (thunk == 0) break;
            // The top bit marks an import by ordinal, which has no name to hand to HostPeImport.
            if (thunk & 0x80000000u) {
                *error = std::string("import by ordinal from ") + module + " is not provided";
                return false;
            }
            const char* name = image.String(thunk + 2);  // after the hint
            if (name == nullptr) {
                *error = std::string("bad import name in ") + module;
                return false;
            }
            const void* address = HostPeImport(module, name);
            if (address == nullptr) {
                *error = std::string("import not provided: ") + module + "!" + name;
                return false;
            }
            Write32(image.At(slot),
                    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
        }
    }
}

// The Windows thread block the runtime reaches through %fs: itself at 0x18, the end of the
// exception-handler chain at 0, the stack bounds, and at 0x2C the thread's array of TLS blocks.
// An LDT segment over it is loaded into %fs, which Linux leaves unused on 32-bit x86.
std::uint8_t* threadBlock = nullptr;

// The block describes the calling thread's stack, and %fs belongs to a thread, so later loads that
// reuse it must come from the same thread. After a failure threadBlock is still null and the next
// load tries again.
bool MakeThreadBlock(std::string* error) {
    if (threadBlock != nullptr) return true;
    // Two pages: the thread block and, right after it, the process block that offset 0x30 points
    // to.
    void* block = mmap(nullptr, 2 * THREAD_BLOCK_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        *error = "no memory for the thread block";
        return false;
    }
    auto* teb = static_cast<std::uint8_t*>(block);
    const auto address = [](const void* p) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
    };
    pthread_attr_t attributes;
    void* stackLow = nullptr;
    std::size_t stackSize = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &stackLow, &stackSize);
        pthread_attr_destroy(&attributes);
    }
    Write32(teb + 0x00, 0xFFFFFFFFu);
    // The stack grows down, so its high end goes at 4 and its low end at 8. If pthread_getattr_np
    // fails, both are zero.
    Write32(teb + 0x04, address(static_cast<std::uint8_t*>(stackLow) + stackSize));
    Write32(teb + 0x08, address(stackLow));
    Write32(teb + 0x18, address(teb));
    Write32(teb + 0x24, static_cast<std::uint32_t>(syscall(SYS_gettid)));
    Write32(teb + 0x30, address(teb + THREAD_BLOCK_SIZE));  // a zeroed process block

    user_desc segment{};
    segment.entry_number = 0;
    segment.base_addr = address(teb);
    // The limit is the last reachable offset, 0xFFF, counted in bytes, so %fs covers the first
    // page but not the process block.
    segment.limit = THREAD_BLOCK_SIZE - 1;
    segment.seg_32bit = 1;
    segment.contents = 0;  // data, growing up
    segment.useable = 1;
    if (syscall(SYS_modify_ldt, 1, &segment, sizeof segment) != 0) {
        *error = "modify_ldt failed: no thread block for the DLL";
        munmap(block, 2 * THREAD_BLOCK_SIZE);
        return false;
    }
    // The index sits above bit 3, 4 selects the LDT and 3 is user privilege: entry 0 gives
    // selector 7.
    const std::uint16_t selector = static_cast<std::uint16_t>(segment.entry_number << 3 | 4 | 3);
    // The descriptor must exist by now, as loading a selector without a valid one faults.
    asm volatile("movw %0, %%fs" : : "r"(selector));
    // Set last, so a non-null threadBlock means %fs is loaded as well.
    threadBlock = teb;
    return true;
}

// What a load has taken so far. Until Keep() is called, the destructor gives it all back:
// the image, the thread's TLS blocks, and the TLS array the thread block named before, so a
// load that fails at any step leaves the process as it found it.
class PendingLoad {
  public:
    PendingLoad(void* image, std::uint32_t size) : image_(image), size_(size) {}
    // A copy would unmap the image and free the TLS blocks a second time.
    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;
    ~PendingLoad() {
        if (image_ == nullptr) return;
        // The thread block gets its old array back before the new one is freed, so it never names
        // freed memory. Blocks not yet allocated are null, which free accepts.
        if (tlsInstalled_) Write32(threadBlock + 0x2C, previousTlsArray_);
        std::free(tlsData_);
        std::free(tlsSlots_);
        munmap(image_, size_);
    }
    void Keep() { image_ = nullptr; }

    // Implicit TLS: the thread's copy of the template, in slot 0 of the array at %fs:0x2C.
    bool SetUpTls(const Headers& h, const Image& image, std::vector<std::uint32_t>* callbacks,
                  std::string* error) {
        const std::uint32_t at = h.directories[DIRECTORY_TLS][0];
        if (at == 0) return true;
        if (!image.Holds(at, 24)) {
            *error = "TLS directory outside the image";
            return false;
        }
        // The TLS directory holds addresses, not RVAs, so relocations must already be applied for
        // RvaOf to give the right result.
        const std::uint32_t start = image.RvaOf(Read32(image.At(at)));
        const std::uint32_t end = image.RvaOf(Read32(image.At(at + 4)));
        const std::uint32_t index = image.RvaOf(Read32(image.At(at + 8)));
        const std::uint32_t callback = Read32(image.At(at + 12));
        const std::uint32_t zeroFill = Read32(image.At(at + 16));
        if (end < start || !image.Holds(start, end - start) || !image.Holds(index, 4) ||
            zeroFill > (1u << 20)) {
            *error = "bad TLS directory";
            return false;
        }
        // calloc supplies the zero fill after the template: 0x20 bytes of template and 0x10 of
        // fill take 0x31. The extra byte keeps the request above zero, where a null result could
        // not be told from failure.
        tlsData_ = static_cast<std::uint8_t*>(std::calloc(1, end - start + zeroFill + 1));
        tlsSlots_ = static_cast<std::uint32_t*>(std::calloc(64, sizeof(std::uint32_t)));
        if (tlsData_ == nullptr || tlsSlots_ == nullptr) {
            *error = "no memory for TLS";
            return false;
        }
        std::memcpy(tlsData_, image.At(start), end - start);
        tlsSlots_[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(tlsData_));
        // The DLL's code reads its index from this variable to choose an entry of the TLS array,
        // so it must match the slot filled above.
        Write32(image.At(index), 0);
        // Saved before the overwrite, and tlsInstalled_ is set after it, so the destructor
        // restores only a value that was really read.
        previousTlsArray_ = Read32(threadBlock + 0x2C);
        Write32(threadBlock + 0x2C,
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(tlsSlots_)));
        tlsInstalled_ = true;
        if (callback == 0) return true;
        // The list ends with a zero address. Callbacks are gathered rather than called, so a bad
        // entry late in the list fails the load before any of them has run.
        for (std::uint32_t rva = image.RvaOf(callback);; rva += 4) {
            if (!image.Holds(rva, 4)) {
                *error = "TLS callbacks outside the image";
                return false;
            }
            const std::uint32_t function = Read32(image.At(rva));
            if (function == 0) break;
            if (!image.Holds(image.RvaOf(function), 1)) {
                *error = "TLS callback outside the image";
                return false;
            }
            callbacks->push_back(function);
        }
        return true;
    }

  private:
    void* image_;
    std::uint32_t size_;
    std::uint8_t* tlsData_ = nullptr;
    std::uint32_t* tlsSlots_ = nullptr;
    std::uint32_t previousTlsArray_ = 0;
    bool tlsInstalled_ = false;
};

}  // namespace

// Looks at two bytes only: a missing or shorter file gives false, and true does not promise that
// HostPeLoad will accept it.
bool HostPeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// *module is written only on success, and every failing path sets *error.
bool HostPeLoad(const std::string& path, HostPeModule* module, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    Headers h;
    if (!ParseHeaders(file, &h, error)) return false;
    // One mapping, readable, writable and executable throughout: the runtime's own start-up
    // patches code and read-only data, and asks for each protection change it makes.
    void* mapped = mmap(nullptr, h.imageSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        *error = "cannot map the image";
        return false;
    }
    // Created as soon as the mapping exists, so each return below releases it.
    PendingLoad pending(mapped, h.imageSize);
    auto* base = static_cast<std::uint8_t*>(mapped);
    const Image image(base, h.imageSize);
    const std::uint32_t delta =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base)) - h.imageBase;
    std::vector<std::uint32_t> callbacks;
    // The order matters, and || stops at the first failure: relocation patches the copied
    // sections, and SetUpTls needs both relocated addresses and the thread block.
    if (!CopySections(file, h, image, error) || !Relocate(h, image, delta, error) ||
        !BindImports(h, image, error) || !MakeThreadBlock(error) ||
        !pending.SetUpTls(h, image, &callbacks, error)) {
        return false;
    }
    // TLS callbacks take the same arguments as the entry point, so EntryFn serves for both; their
    // result is ignored. They run before the entry point, as on Windows.
    for (const std::uint32_t callback : callbacks)
        reinterpret_cast<EntryFn>(static_cast<std::uintptr_t>(callback))(base, DLL_PROCESS_ATTACH,
                                                                         nullptr);
    if (h.entryPoint != 0) {
        if (!image.Holds(h.entryPoint, 1)) {
            *error = "entry point outside the image";
            return false;
        }
        const auto entry = reinterpret_cast<EntryFn>(image.At(h.entryPoint));
        // Zero means the DLL declined, and PendingLoad then takes the image and TLS away.
        if (entry(base, DLL_PROCESS_ATTACH, nullptr) == 0) {
            *error = "the DLL's entry point refused to attach";
            return false;
        }
    }
    // From here the image and the TLS blocks stay in place for the DLL's use.
    pending.Keep();
    module->base = base;
    module->size = h.imageSize;
    module->exportDirectory = h.directories[DIRECTORY_EXPORT][0];
    module->exportSize = h.directories[DIRECTORY_EXPORT][1];
    return true;
}

// The export directory was not checked at load time, so each lookup checks it against the image.
void* HostPeExport(const HostPeModule& module, std::uint32_t ordinal) {
    const Image image(module.base, module.size);
    const std::uint32_t at = module.exportDirectory;
    if (at == 0 || !image.Holds(at, 40)) return nullptr;
    const std::uint32_t ordinalBase = Read32(image.At(at + 16));
    const std::uint32_t count = Read32(image.At(at + 20));
    const std::uint32_t functions = Read32(image.At(at + 28));
    // This may wrap for an ordinal below the base, which the next test refuses. With base 1,
    // ordinal 3 is index 2, found 8 bytes into the function table.
    const std::uint32_t index = ordinal - ordinalBase;
    if (ordinal < ordinalBase || index >= count || !image.Holds(functions + 4 * index, 4)) {
        return nullptr;
    }
    // Zero marks an ordinal in the range that exports nothing.
    const std::uint32_t rva = Read32(image.At(functions + 4 * index));
    // An address inside the export directory is a forwarder to another module: none here.
    if (rva == 0 || (rva >= at && rva - at < module.exportSize) || !image.Holds(rva, 1)) {
        return nullptr;
    }
    return image.At(rva);
}

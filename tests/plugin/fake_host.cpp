/*
 * Serves files from memory through free functions that stand in for the host's services and share
 * the global fakeHost for their switches, files and records of calls. Reset wires those functions
 * into the service table. An open hands out a heap OpenFile with its own copy of the bytes and its
 * own position; reads advance it and the close deletes it, so a handle must not be used after its
 * close.
 */
#include "fake_host.h"

#include <cstring>

FakeHost fakeHost;

namespace {

struct OpenFile {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

std::int32_t MORVANE_CALL Register(const void* descriptor) {
    fakeHost.registered.push_back(descriptor);
    return 0;  // a host that reports failure: the plugin must not care
}

std::int32_t MORVANE_CALL AnsiToWide(char16_t* destination, std::int32_t capacity,
                                     const char* source, std::int32_t sourceLength) {
    std::int32_t i = 0;
    for (; i < sourceLength && i < capacity; ++i) {
        // Going through unsigned char keeps a byte such as 0xC7 at 0x00C7 where plain char is
        // signed.
        destination[i] = static_cast<unsigned char>(source[i]);
    }
    // With capacity 4, "abc" gets its terminator at index 3; with capacity 3 there is no room and
    // none is written. The count returned leaves it out either way.
    if (fakeHost.ansiToWideTerminates && i < capacity) destination[i] = 0;
    return i;
}

std::int32_t MORVANE_CALL WideToAnsi(char* destination, std::int32_t capacity,
                                     const char16_t* source, std::int32_t sourceLength) {
    if (fakeHost.wideToAnsiWritesNothing) return 0;
    if (fakeHost.wideToAnsiFillsCapacity) {
        std::memset(destination, 'x', static_cast<std::size_t>(capacity));
        return capacity;
    }
    std::int32_t i = 0;
    for (; i < sourceLength && i < capacity; ++i)
        destination[i] = static_cast<char>(source[i]);
    return i;
}

HostFileHandle OpenByName(const std::string& name) {
    // Counted before the lookup, so a missing name counts as an open too.
    ++fakeHost.openCount;
    auto found = fakeHost.files.find(name);
    if (found == fakeHost.files.end()) return nullptr;
    return new OpenFile{found->second, 0};
}

HostFileHandle MORVANE_CALL OpenFileService(const void* fileName, std::uint32_t access,
                                            std::uint32_t share, void*, std::uint32_t disposition,
                                            std::uint32_t flags, void*) {
    fakeHost.openedNames.push_back(fileName);
    // The arguments the real host's CreateFile needs for a plain read.
    if (access != 0x80000000u || share != 3 || disposition != 3 || flags != 0x80) return nullptr;
    if (fakeHost.wideNames) return OpenByName(Narrow(static_cast<const char16_t*>(fileName)));
    return OpenByName(static_cast<const char*>(fileName));
}

std::int32_t MORVANE_CALL ReadFileService(HostFileHandle handle, void* destination,
                                          std::uint32_t count, std::uint32_t* countRead, void*) {
    if (fakeHost.readFails) return 0;
    auto* file = static_cast<OpenFile*>(handle);
    // With 10 bytes, position 8 and count 4, n is 2; the next read gives 0 bytes and still reports
    // success.
    const std::size_t left = file->bytes.size() - file->position;
    const std::size_t n = count < left ? count : left;
    if (n > 0) std::memcpy(destination, file->bytes.data() + file->position, n);
    file->position += n;
    *countRead = static_cast<std::uint32_t>(n);
    return 1;
}

std::int32_t MORVANE_CALL CloseFileService(HostFileHandle handle) {
    ++fakeHost.closeCount;
    delete static_cast<OpenFile*>(handle);
    return 1;
}

}  // namespace

void FakeHost::Reset() {
    *this = FakeHost();
    services.hostRegisterFormat = Register;
    services.hostAnsiToWide = AnsiToWide;
    services.hostWideToAnsi = WideToAnsi;
    services.hostOpenFile = OpenFileService;
    services.hostReadFile = ReadFileService;
    services.hostCloseFile = CloseFileService;
    object.services = &services;
    record.hostObject = &object;
}

std::string Narrow(const char16_t* text) {
    std::string out;
    while (*text != 0)
        out += static_cast<char>(*text++);
    return out;
}

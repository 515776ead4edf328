// The six services the plugin calls, over the platform layer for files and host_os for text.
// Handles given to the plugin are boxed platform handles, so that 0 can mean failure as it
// does for the host.
#include <cstring>
#include <string>

#include "host_os.h"
#include "host_services.h"
#include "platform_file.h"

namespace {

// Shared by both tables, so a later registration replaces the earlier one whichever form it came
// through. Only the pointer is kept: the descriptor must stay alive for as long as
// HostRegisteredFormat hands it out.
const void* registeredFormat = nullptr;

std::int32_t MORVANE_CALL RegisterFormat(const void* descriptor) {
    registeredFormat = descriptor;
    return 1;
}

// Like the system conversion: terminates when the output leaves room, returns the count of
// characters written.
std::int32_t MORVANE_CALL AnsiToWide(char16_t* destination, std::int32_t capacity,
                                     const char* source, std::int32_t sourceLength) {
    if (destination == nullptr || capacity <= 0 || source == nullptr || sourceLength < 0) {
        return 0;
    }
    const std::u16string text = HostCp949ToUtf16(source, static_cast<std::size_t>(sourceLength));
    // Cuts the text at capacity instead of failing. With capacity 4, six characters give 4
    // written, no terminator and a return of 4; three give 3, a zero in destination[3] and a
    // return of 3.
    const std::size_t count =
        text.size() < static_cast<std::size_t>(capacity) ? text.size() : capacity;
    std::memcpy(destination, text.data(), count * sizeof(char16_t));
    if (count < static_cast<std::size_t>(capacity)) destination[count] = 0;
    return static_cast<std::int32_t>(count);
}

// Like the system conversion: a text that does not fit is not written at all.
std::int32_t MORVANE_CALL WideToAnsi(char* destination, std::int32_t capacity,
                                     const char16_t* source, std::int32_t sourceLength) {
    if (destination == nullptr || capacity <= 0 || source == nullptr || sourceLength < 0) {
        return 0;
    }
    std::string text;
    HostUtf16ToNative(source, static_cast<std::size_t>(sourceLength), &text);
    // Compares converted bytes, not source characters. A text of exactly capacity bytes still
    // fits, since no terminator is added; the caller has to go by the returned count.
    if (text.size() > static_cast<std::size_t>(capacity)) return 0;
    std::memcpy(destination, text.data(), text.size());
    return static_cast<std::int32_t>(text.size());
}

// The heap box gives a non-null pointer even for a platform handle whose own value is 0. It lives
// until ServiceCloseFile deletes it.
HostFileHandle Box(PlatformHandle handle) {
    if (handle == PLATFORM_NO_HANDLE) return nullptr;
    return new PlatformHandle(handle);
}

HostFileHandle MORVANE_CALL ServiceOpenFileA(const void* fileName, std::uint32_t, std::uint32_t,
                                             void*, std::uint32_t, std::uint32_t, void*) {
    return Box(PlatformOpenRead(static_cast<const char*>(fileName)));
}

HostFileHandle MORVANE_CALL ServiceOpenFileW(const void* fileName, std::uint32_t, std::uint32_t,
                                             void*, std::uint32_t, std::uint32_t, void*) {
    const auto* name = static_cast<const char16_t*>(fileName);
    std::size_t length = 0;
    while (name[length] != 0)
        ++length;
    std::string path;
    // A name that fails to convert gives the same null as a file that fails to open.
    if (!HostUtf16ToNative(name, length, &path)) return nullptr;
    return Box(PlatformOpenRead(path.c_str()));
}

std::int32_t MORVANE_CALL ServiceReadFile(HostFileHandle handle, void* destination,
                                          std::uint32_t count, std::uint32_t* countRead, void*) {
    std::uint32_t delivered = 0;
    const PlatformReadResult result =
        PlatformRead(*static_cast<PlatformHandle*>(handle), destination, count, &delivered);
    // Stored before the result is judged, so a failed read also sets the caller's count, to 0 if
    // PlatformRead reported nothing.
    if (countRead != nullptr) *countRead = delivered;
    return result == PlatformReadResult::OK ? 1 : 0;
}

std::int32_t MORVANE_CALL ServiceCloseFile(HostFileHandle handle) {
    auto* boxed = static_cast<PlatformHandle*>(handle);
    // The platform handle is read out of the box, so it is closed before the box is deleted. The
    // plugin's handle dangles afterwards.
    PlatformClose(*boxed);
    delete boxed;
    return 1;
}

HostServices MakeTable(HostOpenFileFn openFile) {
    // Zeroed first, so a service not assigned below is null. The two forms differ only in
    // hostOpenFile.
    HostServices table{};
    table.hostRegisterFormat = RegisterFormat;
    table.hostAnsiToWide = AnsiToWide;
    table.hostWideToAnsi = WideToAnsi;
    table.hostOpenFile = openFile;
    table.hostReadFile = ServiceReadFile;
    table.hostCloseFile = ServiceCloseFile;
    return table;
}

HostServices tableA = MakeTable(ServiceOpenFileA);
HostServices tableW = MakeTable(ServiceOpenFileW);

}  // namespace

HostServices* HostServiceTable(bool wide) {
    return wide ? &tableW : &tableA;
}

const void* HostRegisteredFormat() {
    return registeredFormat;
}

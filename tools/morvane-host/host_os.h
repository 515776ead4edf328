// What the host stand-in needs from the operating system beyond the platform layer's files:
// text conversions in the host's code pages, its own command line, loading the plugin, and
// writing extracted entries. Paths travel as UTF-16 and meet the OS only in host_os_*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Entry names are CP949 (the code page of the archives' makers).
std::u16string HostCp949ToUtf16(const char* text, std::size_t length);
// The 8-bit form the file functions take: UTF-8 on POSIX, the ANSI code page on Windows.
// Returns false when the text has no such form.
bool HostUtf16ToNative(const char16_t* text, std::size_t length, std::string* out);
std::string HostUtf16ToUtf8(const std::u16string& text);

// The command line after the program name, as UTF-16.
std::vector<std::u16string> HostArguments(int argc, char** argv);

// The plugin's file next to this program.
std::u16string HostDefaultPluginPath();
// Loads the plugin and finds its info export: by name where modules are dlopen'd, by ordinal
// (1 ANSI, 2 wide) on Windows. Returns null and leaves a message in *error on failure.
void* HostLoadInfoExport(const std::u16string& path, bool wide, std::string* error);

// A buffer of zero bytes for one entry, taken straight from the OS as untouched pages: a claim
// near 4 GiB costs only the pages the plugin writes, whatever the allocator in between would
// do (some fill what they hand out). Null when the address space has no room for it.
std::uint8_t* HostZeroPages(std::size_t size);
void HostFreePages(std::uint8_t* pages, std::size_t size);

// Creates the destination folder itself when it is missing (its parent must exist).
bool HostCreateFolder(const std::u16string& root);
// Creates the directories components name under root, refusing to pass through a link that
// is already there; with a leaf, then writes the leaf as a file with the given bytes.
bool HostMakeDirectories(const std::u16string& root, const std::vector<std::u16string>& path);
bool HostWriteFile(const std::u16string& root, const std::vector<std::u16string>& path,
                   const std::uint8_t* data, std::size_t size);

// The records the host and the plugin exchange. The host was built for 32-bit Windows: every
// word is 32 bits and every pointer too, little-endian. The records are declared with
// pointer-sized fields so that the 32-bit build lays them out exactly as the host expects
// (checked below); a 64-bit build, used to run the Win32 paths under an emulator, lets them
// grow with the pointers. HostEntryInfo holds no pointers and keeps the Win32 find-data
// layout on every build.
//
// The ANSI and wide forms of a record differ only in the character type of their strings, so
// they are one template over Char: char for 8-bit strings, char16_t for UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_call.h"

// Win32's MAX_PATH: the places in HostEntryInfo::fileName and in the open handler's buffer.
constexpr int HOST_PATH_CAPACITY = 260;

struct HostRecord;
struct HostObject;
struct ArchiveContext;
struct PluginArchive;
template <typename Char>
struct HostEntryInfo;

// The registration callback named in PluginInfo.
using RegisterFormatsFn = std::int32_t(MORVANE_CALL*)(HostObject* hostObject);

// One constant record per character form, copied byte for byte to the host.
template <typename Char>
struct PluginInfo {
    std::uint32_t structSize;  // 20 on the host's target
    RegisterFormatsFn registerFormats;
    std::uint32_t interfaceVersion;
    const Char* displayName;
    std::uint32_t versionCode;
};

// The format the registration callback announces, with its five handlers.
template <typename Char>
struct FormatDescriptor {
    using DetectFn = std::int32_t(MORVANE_CALL*)(HostRecord* host, const Char* fileName);
    using OpenFn = std::int32_t(MORVANE_CALL*)(HostRecord* host, ArchiveContext* context,
                                               const Char* fileName);
    using NextEntryFn = std::int32_t(MORVANE_CALL*)(HostRecord* host, ArchiveContext* context,
                                                    HostEntryInfo<Char>* info);
    using ExtractFn = std::int32_t(MORVANE_CALL*)(HostRecord* host, ArchiveContext* context,
                                                  std::int32_t mode, void* buffer,
                                                  std::uint32_t bufferSize);
    using CloseFn = std::int32_t(MORVANE_CALL*)(HostRecord* host, ArchiveContext* context);

    const Char* description;
    const Char* extension;
    DetectFn detectHandler;
    OpenFn openHandler;
    NextEntryFn nextEntryHandler;
    ExtractFn extractHandler;  // the same function in both forms
    CloseFn closeHandler;      // the same function in both forms
};

// The host's services the plugin calls. They take no object pointer. Files follow CreateFile,
// ReadFile and CloseHandle; the file name arrives in whichever form the handler received it,
// which the host knows from the form it registered.
using HostRegisterFormatFn = std::int32_t(MORVANE_CALL*)(const void* descriptor);
using HostAnsiToWideFn = std::int32_t(MORVANE_CALL*)(char16_t* destination, std::int32_t capacity,
                                                     const char* source, std::int32_t sourceLength);
using HostWideToAnsiFn = std::int32_t(MORVANE_CALL*)(char* destination, std::int32_t capacity,
                                                     const char16_t* source,
                                                     std::int32_t sourceLength);
using HostFileHandle = void*;  // null for failure
using HostOpenFileFn = HostFileHandle(MORVANE_CALL*)(
    const void* fileName, std::uint32_t access, std::uint32_t shareMode, void* securityAttributes,
    std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes, void* templateFile);
using HostReadFileFn = std::int32_t(MORVANE_CALL*)(HostFileHandle handle, void* destination,
                                                   std::uint32_t count, std::uint32_t* countRead,
                                                   void* overlapped);
using HostCloseFileFn = std::int32_t(MORVANE_CALL*)(HostFileHandle handle);

// The host's table. Only the slots the plugin calls are named; the rest are the host's.
struct HostServices {
    void* hostSlots0To89[90];
    HostRegisterFormatFn hostRegisterFormat;  // slot 90
    HostAnsiToWideFn hostAnsiToWide;          // slot 91
    HostWideToAnsiFn hostWideToAnsi;          // slot 92
    HostOpenFileFn hostOpenFile;              // slot 93
    HostReadFileFn hostReadFile;              // slot 94
    void* hostSlots95To96[2];
    HostCloseFileFn hostCloseFile;  // slot 97
};

// What the registration callback receives: its first word leads to the services.
struct HostObject {
    HostServices* services;
};

// What every handler receives first: its third word leads to the HostObject.
struct HostRecord {
    void* hostWords0To1[2];
    HostObject* hostObject;
};

// The host's record of one open archive; the plugin owns only the second word.
struct ArchiveContext {
    void* hostWord0;
    PluginArchive* pluginArchive;  // null when no archive is open
};

// A FILETIME: 100-ns ticks since 1601, low word first, 4-byte aligned as in Win32.
struct HostFileTime {
    std::uint32_t low;
    std::uint32_t high;
};

// The Win32 find-data record (WIN32_FIND_DATAA or ...W). The plugin writes fileAttributes
// bit 0x10, fileTime, fileSize and fileName, and nothing else.
template <typename Char>
struct HostEntryInfo {
    std::uint32_t fileAttributes;
    HostFileTime creationTime;
    HostFileTime lastAccessTime;
    HostFileTime fileTime;  // last-write time
    std::uint32_t fileSizeHigh;
    std::uint32_t fileSize;  // low 32 bits
    std::uint32_t reserved[2];
    Char fileName[HOST_PATH_CAPACITY];
    Char alternateName[14];
};

constexpr std::uint32_t HOST_ATTRIBUTE_DIRECTORY = 0x10;

// The extract handler's modes: move past the entry, or decode it into the host's buffer.
constexpr std::int32_t HOST_MODE_SKIP = 0;
constexpr std::int32_t HOST_MODE_EXTRACT = 1;

// The layout the real host relies on. The find-data record is the same on every build.
static_assert(offsetof(HostEntryInfo<char>, fileAttributes) == 0);
static_assert(offsetof(HostEntryInfo<char>, fileTime) == 20);
static_assert(offsetof(HostEntryInfo<char>, fileSize) == 32);
static_assert(offsetof(HostEntryInfo<char>, fileName) == 44);
static_assert(sizeof(HostEntryInfo<char>) == 320);
static_assert(offsetof(HostEntryInfo<char16_t>, fileTime) == 20);
static_assert(offsetof(HostEntryInfo<char16_t>, fileSize) == 32);
static_assert(offsetof(HostEntryInfo<char16_t>, fileName) == 44);
static_assert(sizeof(HostEntryInfo<char16_t>) == 592);

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(PluginInfo<char>) == 20 && sizeof(PluginInfo<char16_t>) == 20);
static_assert(offsetof(PluginInfo<char>, registerFormats) == 4);
static_assert(offsetof(PluginInfo<char>, interfaceVersion) == 8);
static_assert(offsetof(PluginInfo<char>, displayName) == 12);
static_assert(offsetof(PluginInfo<char>, versionCode) == 16);
static_assert(sizeof(FormatDescriptor<char>) == 28 && sizeof(FormatDescriptor<char16_t>) == 28);
static_assert(offsetof(FormatDescriptor<char>, extension) == 4);
static_assert(offsetof(FormatDescriptor<char>, detectHandler) == 8);
static_assert(offsetof(FormatDescriptor<char>, openHandler) == 12);
static_assert(offsetof(FormatDescriptor<char>, nextEntryHandler) == 16);
static_assert(offsetof(FormatDescriptor<char>, extractHandler) == 20);
static_assert(offsetof(FormatDescriptor<char>, closeHandler) == 24);
static_assert(offsetof(HostServices, hostRegisterFormat) == 0x168);
static_assert(offsetof(HostServices, hostAnsiToWide) == 0x16C);
static_assert(offsetof(HostServices, hostWideToAnsi) == 0x170);
static_assert(offsetof(HostServices, hostOpenFile) == 0x174);
static_assert(offsetof(HostServices, hostReadFile) == 0x178);
static_assert(offsetof(HostServices, hostCloseFile) == 0x184);
static_assert(offsetof(HostObject, services) == 0);
static_assert(offsetof(HostRecord, hostObject) == 8);
static_assert(offsetof(ArchiveContext, pluginArchive) == 4);
#endif

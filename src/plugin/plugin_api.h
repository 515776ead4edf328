// The plugin's functions as the host sees them. Names are unmangled so that the export table
// and a dlopen'd module carry them as written.
#pragma once

#include <cstdint>

#include "host_records.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT
#else
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Exports (ordinals 1 and 2 on Windows). Copy the 20-byte PluginInfo when destination is not
// null; return 1 either way.
PLUGIN_EXPORT std::int32_t MORVANE_CALL MorvanePluginGetInfoA(PluginInfo<char>* destination);
PLUGIN_EXPORT std::int32_t MORVANE_CALL MorvanePluginGetInfoW(PluginInfo<char16_t>* destination);

// Registration callbacks: register the descriptor of their form, return 1.
std::int32_t MORVANE_CALL RegisterFormatsA(HostObject* hostObject);
std::int32_t MORVANE_CALL RegisterFormatsW(HostObject* hostObject);

// The handlers. Each returns 1 or 0 and lets nothing but that result reach the host.
std::int32_t MORVANE_CALL AlzDetectA(HostRecord* host, const char* fileName);
std::int32_t MORVANE_CALL AlzDetectW(HostRecord* host, const char16_t* fileName);
std::int32_t MORVANE_CALL AlzOpenA(HostRecord* host, ArchiveContext* context, const char* fileName);
std::int32_t MORVANE_CALL AlzOpenW(HostRecord* host, ArchiveContext* context,
                                   const char16_t* fileName);
std::int32_t MORVANE_CALL AlzNextEntryA(HostRecord* host, ArchiveContext* context,
                                        HostEntryInfo<char>* info);
std::int32_t MORVANE_CALL AlzNextEntryW(HostRecord* host, ArchiveContext* context,
                                        HostEntryInfo<char16_t>* info);
std::int32_t MORVANE_CALL AlzExtract(HostRecord* host, ArchiveContext* context, std::int32_t mode,
                                     void* buffer, std::uint32_t bufferSize);
std::int32_t MORVANE_CALL AlzClose(HostRecord* host, ArchiveContext* context);

}  // extern "C"

// The constant records, for tests that compare them with what the exports hand out.
extern const FormatDescriptor<char> ALZ_FORMAT_A;
extern const FormatDescriptor<char16_t> ALZ_FORMAT_W;

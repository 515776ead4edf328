// Loading a 32-bit Windows plugin DLL into the 32-bit Linux host stand-in, so the very file
// users get is driven here as the host drives it. The loader maps the image, applies its base
// relocations, binds every import to host_pe_imports (refusing the load when one is missing,
// by name), gives the calling thread a Windows thread block through %fs, runs the TLS
// callbacks and the DLL's entry point, and finds exports by ordinal.
#pragma once

#include <cstdint>
#include <string>

struct HostPeModule {
    std::uint8_t* base = nullptr;
    std::uint32_t size = 0;
    std::uint32_t exportDirectory = 0;  // RVA, 0 when there is none
    std::uint32_t exportSize = 0;
};

// Whether the file at path begins as a Windows module does.
bool HostPeFile(const std::string& path);
// Loads the DLL at path (UTF-8). Returns false and names the reason in *error.
bool HostPeLoad(const std::string& path, HostPeModule* module, std::string* error);
// The export with the given ordinal, or null.
void* HostPeExport(const HostPeModule& module, std::uint32_t ordinal);

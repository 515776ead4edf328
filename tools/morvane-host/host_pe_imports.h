// The functions a loaded plugin DLL may import, as stand-ins over POSIX and the C library:
// KERNEL32 (stdcall), msvcrt (cdecl, with its data objects) and the host module's zlib.
#pragma once

#include <cstdio>

// The address to bind for module!name (module compared without case), or null when this
// host does not provide it.
const void* HostPeImport(const char* module, const char* name);

// Where the DLL's standard output goes: the reader's check reports, which a caller that
// compares them wants apart from its own output. Null restores the process's stdout.
void HostPeSetStandardOutput(std::FILE* stream);

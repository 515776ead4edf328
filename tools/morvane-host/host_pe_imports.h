// The functions a loaded plugin DLL may import, as stand-ins over POSIX and the C library:
// KERNEL32 (stdcall), msvcrt (cdecl, with its data objects) and the host module's zlib.
#pragma once

// The address to bind for module!name (module compared without case), or null when this
// host does not provide it.
const void* HostPeImport(const char* module, const char* name);

// The stand-ins of one module the plugin DLL imports from, by name: one file per module
// (host_pe_kernel32.cpp, host_pe_msvcrt.cpp, host_pe_morvane.cpp), looked up across all of
// them by host_pe_imports.cpp.
#pragma once

struct HostPeStandIn {
    const char* name;
    const void* address;
};

struct HostPeStandIns {
    const char* module;  // compared without case
    const HostPeStandIn* begin;
    const HostPeStandIn* end;
};

extern const HostPeStandIns HOST_PE_KERNEL32;
extern const HostPeStandIns HOST_PE_MSVCRT;
extern const HostPeStandIns HOST_PE_MORVANE;

template <typename F>
const void* HostPeAddress(F* function) {
    return reinterpret_cast<const void*>(function);
}

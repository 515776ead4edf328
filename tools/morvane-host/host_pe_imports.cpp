// What the plugin DLL finds in KERNEL32, msvcrt and the host's Morvane.dll when the 32-bit host
// stand-in loads it, each module's stand-ins in a file of its own. The lists are exactly what
// the DLL uses today: a new import fails the load by name, so nobody ships a DLL that calls
// something this host never tried.
#include "host_pe_imports.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "host_pe_stand_ins.h"

const void* HostPeImport(const char* module, const char* name) {
    for (const HostPeStandIns* standIns : {&HOST_PE_KERNEL32, &HOST_PE_MSVCRT, &HOST_PE_MORVANE}) {
        if (strcasecmp(standIns->module, module) != 0) continue;
        for (const HostPeStandIn* at = standIns->begin; at != standIns->end; ++at) {
            if (std::strcmp(at->name, name) == 0) return at->address;
        }
    }
    return nullptr;
}

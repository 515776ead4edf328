// The host's own module, Morvane.dll, as the plugin DLL finds it in the 32-bit host
// stand-in: the five zlib functions the plugin imports from it by name.
#include <zlib.h>

#include <iterator>

#include "host_pe_stand_ins.h"

namespace {

const HostPeStandIn STAND_INS[] = {
    // The host exports zlib 1.2.3's interface; the system's zlib keeps it, cdecl and with the
    // same z_stream layout on 32-bit x86.
    {"crc32", HostPeAddress(crc32)},
    {"get_crc_table", HostPeAddress(get_crc_table)},
    {"inflate", HostPeAddress(inflate)},
    {"inflateEnd", HostPeAddress(inflateEnd)},
    {"inflateInit2_", HostPeAddress(inflateInit2_)},
};

}  // namespace

const HostPeStandIns HOST_PE_MORVANE = {"morvane.dll", std::begin(STAND_INS), std::end(STAND_INS)};

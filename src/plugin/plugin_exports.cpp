// The plugin's face: two constant info records, two format descriptors and the callbacks that
// register them. Nothing here changes after load, so any thread may call it at any time.
#include <cstring>

#include "plugin_api.h"

namespace {

constexpr std::uint32_t INTERFACE_VERSION = 0x300;
constexpr std::uint32_t VERSION_CODE = 0x01000500;
// The host reads the record's size from the record; on its 32-bit target that is 20.
constexpr std::uint32_t INFO_STRUCT_SIZE = 20;

const char DISPLAY_NAME_A[] = "Quillmark";
const char16_t DISPLAY_NAME_W[] = u"Quillmark";
const char DESCRIPTION_A[] = "ALZip Archive";
const char16_t DESCRIPTION_W[] = u"ALZip Archive";
const char EXTENSION_A[] = "ALZ";
const char16_t EXTENSION_W[] = u"ALZ";

const PluginInfo<char> INFO_A = {INFO_STRUCT_SIZE, RegisterFormatsA, INTERFACE_VERSION,
                                 DISPLAY_NAME_A, VERSION_CODE};
const PluginInfo<char16_t> INFO_W = {INFO_STRUCT_SIZE, RegisterFormatsW, INTERFACE_VERSION,
                                     DISPLAY_NAME_W, VERSION_CODE};

// The host's result is not examined: registering is all the plugin can do.
template <typename Char>
std::int32_t Register(HostObject* hostObject, const FormatDescriptor<Char>* descriptor) {
    if (hostObject != nullptr && hostObject->services != nullptr &&
        hostObject->services->hostRegisterFormat != nullptr) {
        hostObject->services->hostRegisterFormat(descriptor);
    }
    return 1;
}

}  // namespace

const FormatDescriptor<char> ALZ_FORMAT_A = {DESCRIPTION_A, EXTENSION_A, AlzDetectA, AlzOpenA,
                                             AlzNextEntryA, AlzExtract,  AlzClose};
const FormatDescriptor<char16_t> ALZ_FORMAT_W = {DESCRIPTION_W, EXTENSION_W, AlzDetectW, AlzOpenW,
                                                 AlzNextEntryW, AlzExtract,  AlzClose};

extern "C" {

std::int32_t MORVANE_CALL MorvanePluginGetInfoA(PluginInfo<char>* destination) {
    if (destination != nullptr) std::memcpy(destination, &INFO_A, sizeof INFO_A);
    return 1;
}

std::int32_t MORVANE_CALL MorvanePluginGetInfoW(PluginInfo<char16_t>* destination) {
    if (destination != nullptr) std::memcpy(destination, &INFO_W, sizeof INFO_W);
    return 1;
}

std::int32_t MORVANE_CALL RegisterFormatsA(HostObject* hostObject) {
    return Register(hostObject, &ALZ_FORMAT_A);
}

std::int32_t MORVANE_CALL RegisterFormatsW(HostObject* hostObject) {
    return Register(hostObject, &ALZ_FORMAT_W);
}

}  // extern "C"

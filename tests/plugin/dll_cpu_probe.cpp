// Loads the shipped DLL on whatever CPU the emulator models and says whether the load went as
// expected: "dll_cpu_probe DLL loads|refuses". The DLL refuses CPUs without SSE2 from its
// entry point; a refusal for any other reason, or a load where a refusal was due, fails.
// Built without SSE2 (see CMakeLists.txt), so that the probe itself runs on such a CPU and
// what is tested is the DLL's own check, not an earlier crash of ours.
#include <cstdio>
#include <cstring>
#include <string>

#include "host_pe_module.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "loads") != 0 && std::strcmp(argv[2], "refuses") != 0)) {
        std::fprintf(stderr, "usage: dll_cpu_probe DLL loads|refuses\n");
        return 2;
    }
    const bool mustLoad = std::strcmp(argv[2], "loads") == 0;
    HostPeModule module;
    std::string error;
    const bool loaded = HostPeLoad(argv[1], &module, &error);
    if (loaded) {
        // Loaded: the exports the host asks for first must be there too.
        const bool exports =
            HostPeExport(module, 1) != nullptr && HostPeExport(module, 2) != nullptr;
        std::printf("loaded%s\n", exports ? "" : ", but without its exports");
        return mustLoad && exports ? 0 : 1;
    }
    std::printf("not loaded: %s\n", error.c_str());
    return !mustLoad && error == "the DLL's entry point refused to attach" ? 0 : 1;
}

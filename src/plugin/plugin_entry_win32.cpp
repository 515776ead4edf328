// The DLL's entry point. The plugin keeps no global state to set up or tear down, so every
// notification is simply accepted.
//
// The 32-bit DLL is compiled for CPUs with SSE2 (the decoder's fast paths need it, and gcc
// also uses it for floating point and vectorised loops anywhere in our code). On an older CPU
// the first such instruction would kill the host with an illegal-instruction fault, perhaps
// long after loading. So the 32-bit DLL's real entry point is QuillDllEntry below: it runs
// before the C and C++ runtimes start and before any constructor of ours, asks the CPU, and
// refuses the load when SSE2 is missing; the host then reports a plugin that did not load and
// goes on. This file is compiled without SSE so the check itself runs anywhere.
#include <windows.h>

#if defined(__i386__)
#include <cpuid.h>
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

#if defined(__i386__)

#if defined(__SSE__) || defined(__SSE2__)
#error "the entry point must be compiled without SSE: it runs before the CPU is known"
#endif

// The runtime's own entry point, which starts the runtimes and then calls DllMain.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE, DWORD, LPVOID);

namespace {

bool CpuHasSse2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid also covers CPUs without the CPUID instruction (it returns 0 there).
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}

}  // namespace

// Asked on every notification, not remembered: after a refused attach Windows still sends
// DLL_PROCESS_DETACH, which must not reach runtimes that never started.
extern "C" BOOL WINAPI QuillDllEntry(HANDLE module, DWORD reason, LPVOID reserved) {
    if (!CpuHasSse2()) return FALSE;
    return DllMainCRTStartup(module, reason, reserved);
}

#endif

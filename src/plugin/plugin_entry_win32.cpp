// The DLL's entry point. The plugin keeps no global state to set up or tear down, so every
// notification is simply accepted.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

// The calling convention of everything that crosses between the host and the plugin: the
// exports, the registration callbacks, the handlers and the host's services. It is the C
// default (cdecl), spelled out once so that no function can drift to another. On the 32-bit
// target the callee also realigns its stack: hosts built with other compilers promise only
// 4-byte alignment, and the code behind the boundary may keep 16-byte-aligned values there.
#pragma once

#if defined(__i386__)
#define MORVANE_CALL __attribute__((cdecl, force_align_arg_pointer))
#else
#define MORVANE_CALL
#endif

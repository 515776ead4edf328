// The default heap hooks: the process's general-purpose heap. They sit in a file of their own
// so that a program can link its own pair in their place; the fuzzers do, to reuse the
// megabyte-sized blocks a stream asks for instead of mapping fresh ones on every run.
#include <cstdlib>

#include "dlz.h"

void* DlzDefaultAlloc(void* hookContext, std::int32_t count, std::int32_t size) {
    if (count < 0 || size < 0) return nullptr;
    return std::malloc(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
}

void DlzDefaultFree(void* hookContext, void* pointer) {
    if (pointer != nullptr) std::free(pointer);
}

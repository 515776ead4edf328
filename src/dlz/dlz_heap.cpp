// The default heap hooks: the process's general-purpose heap. They sit in a file of their own
// so that a program can link its own pair in their place; the fuzzers do, to reuse the
// megabyte-sized blocks a stream asks for instead of mapping fresh ones on every run.
#include <cstdint>
#include <cstdlib>

#include "dlz.h"

void* DlzDefaultAlloc(void* hookContext, std::int32_t count, std::int32_t size) {
    if (count < 0 || size < 0) return nullptr;
    // Two 31-bit counts can ask for more than a 32-bit size_t holds; the product would wrap and
    // a block far smaller than asked for would be handed out.
    if (size != 0 && static_cast<std::size_t>(count) > SIZE_MAX / static_cast<std::size_t>(size)) {
        return nullptr;
    }
    return std::malloc(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
}

void DlzDefaultFree(void* hookContext, void* pointer) {
    if (pointer != nullptr) std::free(pointer);
}

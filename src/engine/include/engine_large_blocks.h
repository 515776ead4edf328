// An allocator for the few arrays that grow with the archive's entry count (the entries, the
// mount's tree): past a megabyte they take the platform's large blocks, on 2 MB pages where the
// system gives them. A hundred thousand entries fill about ten megabytes of fresh memory, and
// on a virtual machine each fresh 4 KB page cost more than building what went into it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform_memory.h"

template <typename T>
struct LargeBlocks {
    using value_type = T;
    static constexpr std::size_t LARGE = 1u << 20;

    LargeBlocks() = default;
    template <typename U>
    LargeBlocks(const LargeBlocks<U>&) {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        void* block = bytes >= LARGE ? PlatformAllocLarge(bytes) : std::malloc(bytes);
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) {
        if (count * sizeof(T) >= LARGE) {
            PlatformFreeLarge(block);
        } else {
            std::free(block);
        }
    }
};

template <typename T, typename U>
bool operator==(const LargeBlocks<T>&, const LargeBlocks<U>&) {
    return true;
}
template <typename T, typename U>
bool operator!=(const LargeBlocks<T>&, const LargeBlocks<U>&) {
    return false;
}

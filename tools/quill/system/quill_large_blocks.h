// An allocator for quill's arrays that grow with the archive's entry count (the items, the
// mount's tree): past a megabyte they take large blocks, on 2 MB pages where the system gives
// them. A hundred thousand entries fill about ten megabytes of fresh memory, and on a virtual
// machine each fresh 4 KB page costs more than what quill writes into it. The library keeps
// its own tables the same way; quill, a program on the public API, has its own pair of
// functions, one file per system.
#pragma once

#include <cstddef>
#include <new>

// A block of at least `bytes` bytes, or null; QuillFreeLarge releases it (null is accepted).
void* QuillAllocLarge(std::size_t bytes);
void QuillFreeLarge(void* block);

template <typename T>
struct QuillLargeBlocks {
    using value_type = T;
    static constexpr std::size_t LARGE = 1u << 20;

    QuillLargeBlocks() = default;
    template <typename U>
    QuillLargeBlocks(const QuillLargeBlocks<U>&) {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        void* block = bytes >= LARGE ? QuillAllocLarge(bytes) : ::operator new(bytes);
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) {
        if (count * sizeof(T) >= LARGE) {
            QuillFreeLarge(block);
        } else {
            ::operator delete(block);
        }
    }

    template <typename U>
    bool operator==(const QuillLargeBlocks<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const QuillLargeBlocks<U>&) const {
        return false;
    }
};

#include "fuzz_memory.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <mutex>

#include "dlz.h"
#include "platform_memory.h"

namespace {

// A block of a kept size, in use or waiting, poisoned, for a request of the same size. A
// stream holds two such blocks at once (the decoder record and its link array); the spare
// slots cover the targets that run several streams together, and requests beyond them go to
// the heap as usual.
struct KeptBlock {
    void* pointer;
    std::size_t bytes;
    bool inUse;
};
constexpr int KEPT_SLOTS = 24;  // the parallel target holds a dozen blocks at once
KeptBlock kept[KEPT_SLOTS];
// The random-access target's helper threads take and give back blocks together; without the
// lock two of them could be handed the same block.
std::mutex keptLock;

// Smaller blocks come from the sanitizer's size-class heap cheaply; keeping them would only
// blunt its use-after-free checks.
constexpr std::size_t KEEP_FROM = 64u << 10;

// Two globals, not one array of two, so each is followed by a redzone of its own. No alignas:
// the sanitizer leaves over-aligned globals without redzones.
std::uint8_t room0[fuzzmem::ROOM_CAP];
std::uint8_t room1[fuzzmem::ROOM_CAP];
std::uint8_t* const rooms[2] = {room0, room1};
std::size_t roomGiven[2] = {fuzzmem::ROOM_CAP, fuzzmem::ROOM_CAP};  // so the first call poisons all

void* TakeBlock(std::size_t bytes) {
    if (bytes < KEEP_FROM) return std::malloc(bytes);
    const std::lock_guard<std::mutex> hold(keptLock);
    for (KeptBlock& block : kept) {
        if (block.pointer != nullptr && !block.inUse && block.bytes == bytes) {
            block.inUse = true;
            ASAN_UNPOISON_MEMORY_REGION(block.pointer, bytes);
            return block.pointer;
        }
    }
    void* pointer = std::malloc(bytes);
    for (KeptBlock& block : kept) {
        if (block.pointer == nullptr) {
            if (pointer != nullptr) block = {pointer, bytes, true};
            break;
        }
    }
    return pointer;
}

void GiveBack(void* pointer) {
    if (pointer == nullptr) return;
    const std::lock_guard<std::mutex> hold(keptLock);
    for (KeptBlock& block : kept) {
        if (block.pointer == pointer) {
            if (!block.inUse) std::abort();  // freed twice
            block.inUse = false;
            ASAN_POISON_MEMORY_REGION(pointer, block.bytes);
            return;
        }
    }
    std::free(pointer);
}

}  // namespace

// Both heaps a target's code may take blocks from: the decompressor's default hooks and the
// platform's large blocks (the parallel decoder's link arrays and input window).
void* DlzDefaultAlloc(void*, std::int32_t count, std::int32_t size) {
    if (count < 0 || size < 0) return nullptr;
    return TakeBlock(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
}

void DlzDefaultFree(void*, void* pointer) {
    GiveBack(pointer);
}

void* PlatformAllocLarge(std::size_t bytes) {
    return TakeBlock(bytes);
}

void PlatformFreeLarge(void* block) {
    GiveBack(block);
}

std::uint8_t* fuzzmem::RoomOf(std::size_t size, int slot) {
    if (size > ROOM_CAP || slot < 0 || slot > 1) std::abort();
    std::uint8_t* const end = rooms[slot] + ROOM_CAP;
    ASAN_POISON_MEMORY_REGION(end - roomGiven[slot], roomGiven[slot]);
    ASAN_UNPOISON_MEMORY_REGION(end - size, size);
    roomGiven[slot] = size;
    return end - size;
}

// See speculative_blocks.h. What is here touches memory and the decoder's records; the scan and
// the chain are templates in the header, because their callers' locks wrap each step.
#include "speculative_blocks.h"

#include <cstring>

#include "platform_memory.h"

// Supplies the large memory blocks behind speculative windows and link tables, and starts a slot's
// decoder on first use. A new window gets its buffer first, then takes over the bytes still needed
// from the old one. A slot holds its stream and links until its destructor.
void SpeculativeFreeLarge::operator()(std::uint8_t* block) const {
    PlatformFreeLarge(block);
}

std::shared_ptr<SpeculativeWindow> NewSpeculativeWindow(std::uint32_t capacity, std::uint64_t base,
                                                        const SpeculativeWindow* old,
                                                        std::uint64_t end) {
    auto window = std::make_shared<SpeculativeWindow>();
    window->bytes.reset(static_cast<std::uint8_t*>(PlatformAllocLarge(capacity)));
    if (window->bytes == nullptr) return nullptr;
    window->capacity = capacity;
    MoveSpeculativeWindow(window.get(), base, old, end);
    return window;
}

void MoveSpeculativeWindow(SpeculativeWindow* window, std::uint64_t base,
                           const SpeculativeWindow* old, std::uint64_t end) {
    window->base = base;
    if (old != nullptr && end > base) {
        // Positions are absolute: with old->base 100, base 160 and end 200, 40 bytes go from old
        // offset 60 to offset 0. Needs base >= old->base, end - base within capacity, and separate
        // buffers, as memcpy forbids overlap.
        std::memcpy(window->bytes.get(), old->bytes.get() + (base - old->base), end - base);
    }
}

std::uint32_t* SpeculativeLinks() {
    return static_cast<std::uint32_t*>(PlatformAllocLarge(DLZ_LINK_WORDS * sizeof(std::uint32_t)));
}

void SpeculativeFreeLinks(std::uint32_t* links) {
    PlatformFreeLarge(links);
}

SpeculativeSlot::~SpeculativeSlot() {
    if (ready) DlzDecompressEnd(&stream);
    SpeculativeFreeLinks(links);
}

bool SpeculativeSlot::Ready(bool ownLinks) {
    if (ready) return true;
    // Links left by a failed decoder init are reused on the next call.
    if (ownLinks && links == nullptr) {
        links = SpeculativeLinks();
        if (links == nullptr) return false;
    }
    if (DlzDecompressInit(&stream, 0, 0) != dlz::OK) return false;
    ready = true;
    return true;
}

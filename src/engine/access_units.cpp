// The memory of decoded pieces (see AccessUnits in access_readers.h): units cut from 2 MB blocks
// and used again, never handed back to the system while the mount lives, because a fresh page
// costs a fault that on a virtual machine is dearer than decoding into it.
#include <cstring>

#include "access_internal.h"
#include "platform_memory.h"

AccessUnits::~AccessUnits() {
    for (void* block : blocks_)
        PlatformFreeLarge(block);
}

std::uint8_t* AccessUnits::Take() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (free_.empty()) {
        auto* block = static_cast<std::uint8_t*>(PlatformAllocLarge(UNIT_BLOCK));
        if (block == nullptr) return nullptr;
        blocks_.push_back(block);
        for (std::uint32_t at = 0; at < UNIT_BLOCK; at += ACCESS_UNIT)
            free_.push_back(block + (UNIT_BLOCK - ACCESS_UNIT - at));
    }
    std::uint8_t* unit = free_.back();
    free_.pop_back();
    return unit;
}

void AccessUnits::Give(std::uint8_t* unit) {
    const std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(unit);
}

AccessPiece::~AccessPiece() {
    for (std::uint8_t* unit : parts_)
        units_->Give(unit);
}

std::uint8_t* AccessPiece::Room(std::uint32_t* length) {
    if (size_ == Held()) {
        std::uint8_t* unit = units_->Take();
        if (unit == nullptr) return nullptr;
        parts_.push_back(unit);
    }
    const auto inside = static_cast<std::uint32_t>(size_ % ACCESS_UNIT);
    *length = ACCESS_UNIT - inside;
    return parts_[static_cast<std::size_t>(size_ / ACCESS_UNIT)] + inside;
}

void AccessPiece::Copy(std::uint64_t from, std::uint64_t length, std::uint8_t* out) const {
    while (length > 0) {
        const auto inside = static_cast<std::uint32_t>(from % ACCESS_UNIT);
        const std::uint64_t n = std::min<std::uint64_t>(length, ACCESS_UNIT - inside);
        std::memcpy(out, parts_[static_cast<std::size_t>(from / ACCESS_UNIT)] + inside, n);
        out += n;
        from += n;
        length -= n;
    }
}

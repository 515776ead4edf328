// The cache of decoded pieces shared by every entry of a mount: least recently used out first,
// counted by the memory the pieces hold rather than their length, because that is what the
// bound given by the user is about.
#include "access_internal.h"

AccessPieceRef AccessCache::Find(std::uint64_t entry, std::uint64_t piece) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = where_.find({entry, piece});
    if (found == where_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
}

void AccessCache::Put(std::uint64_t entry, std::uint64_t piece, AccessPieceRef bytes) {
    const std::uint64_t size = bytes->Held();
    if (size > capacity_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    const Key key{entry, piece};
    if (where_.count(key) != 0) return;
    while (held_ + size > capacity_ && !order_.empty()) {
        held_ -= order_.back().second->Held();
        where_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, std::move(bytes));
    where_[key] = order_.begin();
    held_ += size;
}

std::uint64_t AccessCache::Held() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

// See access_decoder_pool.h. The pool's slots are the speculative engine's (a decoder and a link
// array each, made on first use); the pool only hands them out and waits for one to come back.
#include "access_decoder_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform_per_thread.h"
#include "speculative_blocks.h"

int AccessDecoders(unsigned threads) {
    if (threads == ACCESS_THREADS_AUTO) {
        return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
    }
    return static_cast<int>(std::clamp(threads, 1u, 8u));
}

// Decoders with their link arrays. Few of them exist (a block's scratch is megabytes), shared by
// all entries of one mount; a block takes one for the time it is decoded and written out.
class AccessDecoderPool {
  public:
    using Slot = SpeculativeSlot;

    explicit AccessDecoderPool(int count) : slots_(static_cast<std::size_t>(count)) {}

    // When every reader of the mount and its threads have ended, the slots let go of their
    // decoders.
    ~AccessDecoderPool() = default;

    Slot* Acquire() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            for (Slot& slot : slots_) {
                if (slot.busy) continue;
                if (!slot.Ready(true)) return nullptr;
                slot.busy = true;
                return &slot;
            }
            freed_.wait(hold);
        }
    }

    void Release(Slot* slot) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            slot->busy = false;
        }
        freed_.notify_one();
    }

  private:
    std::mutex lock_;
    std::condition_variable freed_;
    std::vector<Slot> slots_;
};

AccessShared::AccessShared(std::uint64_t cacheBytes, const CTorvex* volumesOwner)
    : decoderCount(AccessDecoders(ACCESS_THREADS_AUTO)),
      decoders(std::make_unique<AccessDecoderPool>(decoderCount)),
      cache(cacheBytes),
      volumes(volumesOwner) {}

AccessShared::~AccessShared() = default;

namespace {

// Writes the walked block's output from byte `skip` on, in pieces, while the slot is held.
std::int32_t WritePieces(DlzStream* stream, std::uint64_t skip, AccessUnits* units,
                         const BlockPieceTake& take) {
    // The bytes before the wanted ones are walked into a room of the thread's and dropped.
    static PerThread<std::vector<std::uint8_t>, struct DroppedBytes> perThread;
    std::vector<std::uint8_t>& dropped = perThread.Get();
    if (dropped.empty()) dropped.resize(ACCESS_UNIT);
    bool done = false;
    while (skip > 0 && !done) {
        const auto room = static_cast<std::uint32_t>(std::min<std::uint64_t>(skip, ACCESS_UNIT));
        stream->outputNext = dropped.data();
        stream->outputLeft = room;
        done = DlzBlockWrite(stream);
        skip -= room - stream->outputLeft;
    }
    for (;;) {
        auto piece = std::make_shared<AccessPiece>(units);
        while (!done && piece->Size() < ACCESS_BLOCK_PIECE) {
            std::uint32_t room = 0;
            stream->outputNext = piece->Room(&room);
            if (stream->outputNext == nullptr) return dlz::MEM_ERROR;
            room = std::min<std::uint32_t>(
                room, ACCESS_BLOCK_PIECE - static_cast<std::uint32_t>(piece->Size()));
            stream->outputLeft = room;
            done = DlzBlockWrite(stream);
            piece->Grew(room - stream->outputLeft);
        }
        if (!take(std::move(piece), done) || done) return dlz::OK;
    }
}

}  // namespace

std::int32_t DecodeBlock(AccessDecoderPool* pool, const std::uint8_t* data, std::uint32_t size,
                         std::uint64_t bit, std::uint64_t skip, AccessUnits* units,
                         const BlockPieceTake& take, std::uint64_t* bitsUsed) {
    AccessDecoderPool::Slot* slot = pool->Acquire();
    if (slot == nullptr) return dlz::MEM_ERROR;
    DlzStream& stream = slot->stream;
    std::int32_t result = DlzBlockStart(&stream, data, size, bit, slot->links);
    if (result == dlz::OK) result = DlzBlockDecode(&stream, bitsUsed);
    if (result == dlz::OK) result = WritePieces(&stream, skip, units, take);
    pool->Release(slot);
    return result;
}

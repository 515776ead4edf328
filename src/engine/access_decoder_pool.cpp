// See access_decoder_pool.h. The pool's slots are the speculative engine's (a decoder and a link
// array each, made on first use); the pool only hands them out and waits for one to come back.
#include "access_decoder_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "speculative_blocks.h"

int AccessDecoders() {
    static const int count =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
    return count;
}

namespace {

// Decoders with their link arrays. Few of them exist (a block's scratch is megabytes), shared by
// all entries; a block takes one for the time it is decoded and written out.
class DecoderPool {
  public:
    using Slot = SpeculativeSlot;

    static DecoderPool& Instance() {
        static DecoderPool pool;
        return pool;
    }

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
    DecoderPool() : slots_(static_cast<std::size_t>(AccessDecoders())) {}

    // At exit, when every mount's threads have ended, the slots let go of their decoders.
    ~DecoderPool() = default;

    std::mutex lock_;
    std::condition_variable freed_;
    std::vector<Slot> slots_;
};

}  // namespace

std::int32_t DecodeBlock(const std::uint8_t* data, std::uint32_t size, std::uint64_t bit,
                         AccessPiece* out, std::uint64_t* bitsUsed) {
    DecoderPool::Slot* slot = DecoderPool::Instance().Acquire();
    if (slot == nullptr) return dlz::MEM_ERROR;
    DlzStream& stream = slot->stream;
    std::int32_t result = DlzBlockStart(&stream, data, size, bit, slot->links);
    if (result == dlz::OK) result = DlzBlockDecode(&stream, bitsUsed);
    while (result == dlz::OK) {
        std::uint32_t room = 0;
        stream.outputNext = out->Room(&room);
        if (stream.outputNext == nullptr) {
            result = dlz::MEM_ERROR;
            break;
        }
        stream.outputLeft = room;
        const bool done = DlzBlockWrite(&stream);
        out->Grew(room - stream.outputLeft);
        if (done) break;
    }
    DecoderPool::Instance().Release(slot);
    return result;
}

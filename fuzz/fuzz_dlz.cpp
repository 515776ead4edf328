// Arbitrary bytes as a DLZ stream, decoded twice: once with all input and large output room,
// once cut into pieces of input and output room whose sizes come from the input itself. Both
// runs must give the same bytes, the same result and take the same input bytes, which is what
// the resumable decoder promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dlz.h"
#include "fuzz_memory.h"

namespace {

// Output beyond this is not compared: a few bytes of stream can ask for many megabytes.
constexpr std::size_t OUTPUT_CAP = 1u << 21;
static_assert(OUTPUT_CAP <= fuzzmem::ROOM_CAP);

struct RunResult {
    std::int32_t code;
    std::uint32_t inputTaken;
    const std::uint8_t* output;
    std::size_t produced;
};

// A small generator for piece sizes, seeded from the input.
struct Pieces {
    std::uint32_t state;
    std::uint32_t Next(std::uint32_t limit) {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 8) % limit;
    }
};

RunResult Decode(const std::uint8_t* data, std::size_t size, Pieces* pieces) {
    std::uint8_t* const room = fuzzmem::RoomOf(OUTPUT_CAP, pieces ? 1 : 0);
    RunResult result{dlz::OK, 0, room, 0};
    DlzStream stream{};
    if (DlzDecompressInit(&stream, 0, 0) != dlz::OK) std::abort();
    std::size_t fed = 0;
    std::size_t produced = 0;
    stream.outputNext = room;
    for (;;) {
        if (stream.inputLeft == 0 && fed < size) {
            std::size_t n = pieces ? pieces->Next(64) : size - fed;
            if (n > size - fed) n = size - fed;
            stream.inputNext = data + fed;
            stream.inputLeft = static_cast<std::uint32_t>(n);
            fed += n;
        }
        std::size_t offer = pieces ? pieces->Next(4096) : OUTPUT_CAP - produced;
        if (offer > OUTPUT_CAP - produced) offer = OUTPUT_CAP - produced;
        stream.outputNext = room + produced;
        stream.outputLeft = static_cast<std::uint32_t>(offer);
        result.code = DlzDecompress(&stream);
        produced = static_cast<std::size_t>(stream.outputNext - room);
        if (result.code != dlz::OK) break;
        if (produced == OUTPUT_CAP) break;
        // Out of input for good, and the decoder used the room it had: it waits for input.
        if (stream.inputLeft == 0 && fed == size && stream.outputLeft != 0) break;
    }
    result.inputTaken = stream.inputTotalLow;
    result.produced = produced;
    DlzDecompressEnd(&stream);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t seed = 0x9E3779B9u;
    for (std::size_t i = 0; i < size && i < 16; ++i)
        seed = seed * 31 + data[i];
    Pieces pieces{seed};
    const RunResult whole = Decode(data, size, nullptr);
    const RunResult cut = Decode(data, size, &pieces);
    if (whole.code != cut.code || whole.inputTaken != cut.inputTaken ||
        whole.produced != cut.produced ||
        std::memcmp(whole.output, cut.output, whole.produced) != 0) {
        std::abort();
    }
    return 0;
}

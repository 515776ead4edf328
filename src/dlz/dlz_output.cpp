// The output stage: puts the decoded block in output order, then undoes the first run-length
// layer of the block format, where four equal bytes are followed by a count byte of 0 to 255
// further copies. It writes as far as the caller's room allows and keeps a cut run in
// outRunLength, so the output does not depend on how the room is offered.
//
// Each position's word holds its byte and its rank among the positions holding that byte, and
// the cumulative count of its byte plus its rank is the position of the byte before it in the
// text. So the block is walked backwards, from the primary index (the text's last byte), and
// nothing has to turn these words into forward links first. Following them one position at a
// time is a chain of dependent loads through a 3.6 MB array: every step waits for the previous
// cache miss. So the block is walked once, as soon as it is decoded, by several walks at a time,
// which the processor overlaps. Nothing tells where the walk is at a given output offset, so the
// walks start at marked positions spread over the block and each runs until it meets another's
// start. In that single pass each lane writes what it walks into chunks of its own, from their
// ends down, and learns every segment's length and where it stopped; the segments are then
// gathered into the spent link array, the last first, and copied back to blockBytes, so every
// miss is paid once. The run-length layer reads blockBytes; placesUsed counts the steps and
// indexes the next byte.
#include <cstddef>
#include <cstring>
#include <utility>

#include "dlz_decoder.h"

namespace {

// Walks at a time; enough to keep the processor's outstanding misses busy.
constexpr std::int32_t LANES = 16;
// Segments the block is cut into: many more than lanes, so that a lane that finishes one takes
// the next and all lanes stay busy until close to the end.
constexpr std::int32_t SEGMENTS = 1024;
// Below this, one plain walk is as fast as splitting it.
constexpr std::int32_t SPLIT_MIN_PLACES = 1 << 14;
// Marks a segment start in the link word. Ranks are below 2^20, so the upper 24 bits of a word
// never reach it.
constexpr std::uint32_t SEGMENT_START = 0x80000000u;
constexpr std::uint32_t RANK_MASK = 0x007FFFFFu;  // of a word shifted right by 8
// Each lane writes what it walks into chunks of blockBytes taken as it needs them; a lane's last
// chunk is cut short, so the chunks need this much room beyond the block itself.
constexpr std::int32_t CHUNK_BYTES = 256;
constexpr std::int32_t CHUNKS = (DLZ_BLOCK_BYTES + DLZ_WALK_SLACK) / CHUNK_BYTES;
static_assert(DLZ_WALK_SLACK >= (LANES + 1) * CHUNK_BYTES, "room for every lane's last chunk");

// The position of the byte before the one whose word this is.
std::uint32_t PositionBefore(const std::int32_t* cumulative, std::uint32_t word) {
    return static_cast<std::uint32_t>(cumulative[word & 0xFFu]) + ((word >> 8) & RANK_MASK);
}

// The walk as written, good for any words (it looks past segment marks): the cycle through
// `origin` backwards, put in output order. Output step k yields the byte k + 1 steps after the
// origin, so a cycle shorter than the block (only a corrupt block has one) repeats from its
// start; placeCount + 1 bytes.
void WalkPlainly(const std::uint32_t* links, const std::int32_t* cumulative, std::uint32_t origin,
                 std::uint8_t* bytes, std::int32_t placeCount) {
    std::int32_t cycle = placeCount;
    std::uint32_t position = origin;
    for (std::int32_t t = 0; t < placeCount; ++t) {
        const std::uint32_t word = links[position];
        bytes[placeCount - 1 - t] = static_cast<std::uint8_t>(word);
        position = PositionBefore(cumulative, word);
        if (position == origin) {
            cycle = t + 1;
            break;
        }
    }
    std::memmove(bytes, bytes + placeCount - cycle, static_cast<std::size_t>(cycle));
    for (std::int32_t k = cycle; k <= placeCount; ++k)
        bytes[k] = bytes[k - cycle];
}

// The segments of one block: sorted, marked start positions, and what the walk learns.
struct Segments {
    std::int32_t count;
    std::uint32_t start[SEGMENTS + 1];
    std::int32_t length[SEGMENTS + 1];    // steps from the start to the next marked word
    std::uint32_t endsAt[SEGMENTS + 1];   // that marked word's position
    std::int32_t stored[SEGMENTS + 1];    // where its first step's byte lies in the chunks
    std::uint16_t chunkNext[CHUNKS + 1];  // the chunk a lane took after this one, or first
};

// A lane's `out` before it has a chunk: its chunk-full test holds, and the first chunk it takes
// is recorded in chunkNext's last entry, which no gather reads.
constexpr std::int32_t NO_CHUNK = CHUNKS * CHUNK_BYTES;

std::int32_t SegmentAt(const Segments& segments, std::uint32_t position) {
    std::int32_t low = 0;
    std::int32_t high = segments.count - 1;
    while (low < high) {
        const std::int32_t middle = (low + high) / 2;
        if (segments.start[middle] < position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// One lane of the walk: the position whose word it reads next, and the offset in the chunks of
// the last byte it wrote. Nothing else changes at every step (a chunk's end is the offset's low
// bits, a segment's length is counted when it ends), because a WebAssembly engine moves what
// does not fit its registers to the stack and back at every branch, which bound its walk.
struct Lane {
    std::uint32_t position;
    std::int32_t out;
};

// What the lanes share, touched only when a lane changes chunk or segment.
struct Walk {
    const std::uint32_t* links;
    const std::int32_t* cumulative;
    Segments& segments;
    std::uint8_t* bytes;
    std::int32_t nextSegment;
    std::int32_t nextChunk;
    std::int32_t drainedLane;  // the lane that ended the last segment to be taken
    std::int32_t segmentOf[LANES];
};

// Writes one byte below `out`, taking a fresh chunk when the lane's own is full (its last byte
// written at the chunk's start), and returns the new `out`.
inline std::int32_t Put(Walk& walk, std::int32_t out, std::uint32_t word) {
    if ((out & (CHUNK_BYTES - 1)) == 0) {
        const std::int32_t taken = walk.nextChunk++;
        walk.segments.chunkNext[out / CHUNK_BYTES] = static_cast<std::uint16_t>(taken);
        out = (taken + 1) * CHUNK_BYTES;
    }
    walk.bytes[--out] = static_cast<std::uint8_t>(word);
    return out;
}

// Steps from `first` down the chunks a lane took to `last`, both ends counted: a segment's
// length, from where its first and last bytes lie.
std::int32_t StepsBetween(const Segments& segments, std::int32_t first, std::int32_t last) {
    std::int32_t steps = 0;
    while (first / CHUNK_BYTES != last / CHUNK_BYTES) {
        steps += first % CHUNK_BYTES + 1;
        first = segments.chunkNext[first / CHUNK_BYTES] * CHUNK_BYTES + CHUNK_BYTES - 1;
    }
    return steps + first - last + 1;
}

// A segment's first step reads its own marked word; the lane takes it on the way in.
__attribute__((noinline)) Lane BeginSegment(Walk& walk, std::int32_t lane, std::int32_t out) {
    const std::int32_t taken = walk.nextSegment++;
    const std::uint32_t word = walk.links[walk.segments.start[taken]];
    walk.segmentOf[lane] = taken;
    out = Put(walk, out, word);
    walk.segments.stored[taken] = out;
    return {PositionBefore(walk.cumulative, word), out};
}

__attribute__((noinline)) void EndSegment(Walk& walk, std::int32_t lane, Lane at) {
    const std::int32_t segment = walk.segmentOf[lane];
    walk.segments.endsAt[segment] = at.position;
    walk.segments.length[segment] =
        StepsBetween(walk.segments, walk.segments.stored[segment], at.out);
}

// One step of lane L; false once the lane has ended its segment and none is left to take.
template <std::int32_t L>
inline bool Step(Walk& walk, Lane& lane) {
    const std::uint32_t word = walk.links[lane.position];
    if (word & SEGMENT_START) {
        EndSegment(walk, L, lane);
        if (walk.nextSegment == walk.segments.count) {
            walk.drainedLane = L;
            return false;
        }
        lane = BeginSegment(walk, L, lane.out);
        return true;
    }
    lane.out = Put(walk, lane.out, word);
    lane.position = PositionBefore(walk.cumulative, word);
    return true;
}

// Once every segment is taken, the lanes still walking finish their own side by side, each
// dropping out at its end, so that their misses still overlap. By lane number, in an array of
// its own: indexed at run time, the lanes of the main loop could not be locals.
void Finish(Walk& walk, Lane* lanes) {
    std::int32_t active[LANES];
    std::int32_t activeCount = 0;
    for (std::int32_t lane = 0; lane < LANES; ++lane) {
        if (lane != walk.drainedLane) active[activeCount++] = lane;
    }
    while (activeCount > 0) {
        for (std::int32_t i = 0; i < activeCount;) {
            Lane& lane = lanes[active[i]];
            const std::uint32_t word = walk.links[lane.position];
            if (word & SEGMENT_START) {
                EndSegment(walk, active[i], lane);
                active[i] = active[--activeCount];
                continue;
            }
            lane.out = Put(walk, lane.out, word);
            lane.position = PositionBefore(walk.cumulative, word);
            ++i;
        }
    }
}

// Walks every segment once, LANES at a time, each lane taking the next segment when its own
// one meets a marked word. A lane writes its bytes downwards in its chunk and takes a fresh
// chunk when that is full, so a segment is its first step in the chunks and its length, and
// each chunk holds its steps in output order. The lanes are unrolled over their numbers, so
// `lanes` is only ever indexed by constants and the compiler makes each of its fields a local.
template <std::int32_t... L>
void WalkSegments(Walk& walk, std::integer_sequence<std::int32_t, L...>) {
    Lane lanes[] = {BeginSegment(walk, L, NO_CHUNK)...};
    while ((Step<L>(walk, lanes[L]) && ...)) {
    }
    Lane rest[] = {lanes[L]...};
    Finish(walk, rest);
}

// Copies one segment out of the lane chunks into the bytes that end at destinationEnd: its first
// steps are the last bytes of its stretch of output.
void GatherSegment(const Segments& segments, const std::uint8_t* chunks, std::int32_t segment,
                   std::uint8_t* destinationEnd) {
    std::int32_t from = segments.stored[segment];  // the next step to gather; steps go down
    std::int32_t left = segments.length[segment];
    for (;;) {
        const std::int32_t room = from % CHUNK_BYTES + 1;
        const std::int32_t piece = left < room ? left : room;
        destinationEnd -= piece;
        std::memcpy(destinationEnd, chunks + from - piece + 1, static_cast<std::size_t>(piece));
        left -= piece;
        if (left == 0) return;
        from = segments.chunkNext[from / CHUNK_BYTES] * CHUNK_BYTES + CHUNK_BYTES - 1;
    }
}

// Room and block bytes that CopyRuns needs beyond what it produces and reads in one step: the
// longest run (4 + 255) plus an 8-byte store, and a 16-byte look at the block.
constexpr std::uint32_t FAST_ROOM_MIN = 259 + 8;
constexpr std::int32_t FAST_PLACES_MIN = 16;

std::uint64_t Load64(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// The run-length layer eight bytes at a time, for the stretch of a block where neither the
// block's end nor the end of the room can cut a run. Entered and left at the start of a run,
// whose first byte is bytes[placesUsed - 1] (the look-ahead of the exact loop). A byte starts a
// run of four (to be followed by its count) exactly when it equals the three after it; every
// other byte is written as it is, since a shorter run ends at a different byte either way.
void CopyRuns(const std::uint8_t* bytes, std::int32_t placeCount, std::int32_t& placesUsed,
              std::uint8_t*& outputNext, std::uint32_t& outputLeft) {
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
    std::int32_t i = placesUsed - 1;
    std::uint8_t* out = outputNext;
    std::uint8_t* const outEnd = outputNext + outputLeft;
    while (i + FAST_PLACES_MIN <= placeCount &&
           static_cast<std::size_t>(outEnd - out) >= FAST_ROOM_MIN) {
        const std::uint64_t here = Load64(bytes + i);
        // 0x80 in lane k where byte k equals byte k + 1 (lane 7 compares with a byte of the
        // next word and stays in the test); a run of four starts where three lanes in a row do.
        const std::uint64_t diff = here ^ Load64(bytes + i + 1);
        const std::uint64_t equal = ~(((diff & LOW7) + LOW7) | diff | LOW7);
        const std::uint64_t runStart = equal & (equal >> 8) & (equal >> 16);
        std::memcpy(out, &here, sizeof(here));
        if (runStart == 0) {
            // Lanes 6 and 7 may still start a run; they are looked at again next time.
            out += 6;
            i += 6;
            continue;
        }
#if defined(__GNUC__)
        const std::int32_t literals = __builtin_ctzll(runStart) / 8;
#else
        std::int32_t literals = 0;
        while (!((runStart >> (8 * literals + 7)) & 1))
            ++literals;
#endif
        out += literals;
        i += literals;
        const std::int32_t copies = 4 + bytes[i + 4];
        std::memset(out, bytes[i], static_cast<std::size_t>(copies));
        out += copies;
        i += 5;
    }
    outputLeft -= static_cast<std::uint32_t>(out - outputNext);
    outputNext = out;
    placesUsed = i + 1;
}

}  // namespace

// Nothing tells where the walk is at a given output offset, so the segments start at positions
// spread evenly over the block (and at the origin); one walk over them all writes each segment
// into lane chunks and learns its length and at which segment's start it stopped, which is the
// segment before it in the output. The segments are gathered from the origin's backwards into
// the link array, whose words are no longer needed once walked, and the block is copied back
// into blockBytes. A block whose words do not make one cycle through all positions (a corrupt
// one) is walked the plain way, which repeats the origin's shorter cycle.
void DlzWalkBlock(DlzDecoder* decoder, std::uint32_t origin, std::int32_t placeCount) {
    std::uint32_t* const links = decoder->links;
    const std::int32_t* const cumulative = decoder->cumulativeCounts;
    std::uint8_t* const bytes = decoder->blockBytes;
    if (placeCount < SPLIT_MIN_PLACES) {
        WalkPlainly(links, cumulative, origin, bytes, placeCount);
        return;
    }

    Segments segments;
    segments.count = 0;
    bool originAdded = false;
    for (std::int32_t j = 0; j < SEGMENTS; ++j) {
        const auto position =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(placeCount) * j / SEGMENTS);
        if (!originAdded && origin <= position) {
            originAdded = true;
            if (origin < position) segments.start[segments.count++] = origin;
        }
        segments.start[segments.count++] = position;
    }
    if (!originAdded) segments.start[segments.count++] = origin;
    for (std::int32_t j = 0; j < segments.count; ++j)
        links[segments.start[j]] |= SEGMENT_START;

    // Split blocks have a segment start at every one of the SEGMENTS places, so every lane
    // has a segment to begin with.
    static_assert(SPLIT_MIN_PLACES >= SEGMENTS && SEGMENTS >= LANES, "a segment for each lane");
    Walk walk{links, cumulative, segments, bytes, 0, 0, -1, {}};
    WalkSegments(walk, std::make_integer_sequence<std::int32_t, LANES>());

    // Chain the segments from the origin's, the last in output order, to the first.
    std::int32_t order[SEGMENTS + 1];
    std::int32_t covered = 0;
    std::int32_t ordered = 0;
    const std::int32_t last = SegmentAt(segments, origin);
    std::int32_t segment = last;
    for (std::int32_t hops = 0; hops < segments.count; ++hops) {
        order[ordered++] = segment;
        covered += segments.length[segment];
        segment = SegmentAt(segments, segments.endsAt[segment]);
        if (segment == last) break;
    }
    if (segment != last || covered != placeCount) {
        WalkPlainly(links, cumulative, origin, bytes, placeCount);
        return;
    }
    std::uint8_t* const gathered = reinterpret_cast<std::uint8_t*>(links);
    std::uint8_t* destinationEnd = gathered + placeCount;
    for (std::int32_t k = 0; k < ordered; ++k) {
        GatherSegment(segments, bytes, order[k], destinationEnd);
        destinationEnd -= segments.length[order[k]];
    }
    std::memcpy(bytes, gathered, static_cast<std::size_t>(placeCount));
    // The step after the last byte closes the cycle.
    bytes[placeCount] = bytes[0];
}

void DlzOutputBlock(DlzDecoder* decoder) {
    DlzDecoder* const d = decoder;
    DlzStream* const stream = d->stream;
    const std::uint8_t* const bytes = d->blockBytes;
    const std::int32_t endPlaces = d->placeCount + 1;  // placesUsed once the block is exhausted

    std::uint8_t outByte = d->outByte;
    std::int32_t outRunLength = d->outRunLength;
    std::int32_t nextByte = d->nextByte;
    std::int32_t placesUsed = d->placesUsed;
    std::uint8_t* outputNext = stream->outputNext;
    std::uint32_t outputLeft = stream->outputLeft;
    const std::uint32_t outputLeftOnEntry = outputLeft;

    for (;;) {
        if (outRunLength > 0) {
            if (static_cast<std::uint32_t>(outRunLength) > outputLeft) {
                if (outputLeft == 0) goto leave;
                std::memset(outputNext, outByte, outputLeft);
                outputNext += outputLeft;
                outRunLength -= static_cast<std::int32_t>(outputLeft);
                outputLeft = 0;
                goto leave;
            }
            std::memset(outputNext, outByte, static_cast<std::size_t>(outRunLength));
            outputNext += outRunLength;
            outputLeft -= static_cast<std::uint32_t>(outRunLength);
            outRunLength = 0;
        }
        if (placesUsed == endPlaces) break;
        if (outputLeft >= FAST_ROOM_MIN && endPlaces - placesUsed > FAST_PLACES_MIN) {
            CopyRuns(bytes, endPlaces - 1, placesUsed, outputNext, outputLeft);
            nextByte = bytes[placesUsed - 1];
            if (placesUsed == endPlaces) break;
        }

        // A new run: one to three equal bytes ended by another byte or the block's end, or
        // four equal bytes and their count byte. A step that reaches endPlaces has read the
        // look-ahead past the block, whose byte is dropped.
        outByte = static_cast<std::uint8_t>(nextByte);
        outRunLength = 1;
        std::int32_t byte = bytes[placesUsed++];
        if (byte != nextByte) {
            nextByte = byte;
            continue;
        }
        if (placesUsed == endPlaces) continue;

        outRunLength = 2;
        byte = bytes[placesUsed++];
        if (placesUsed == endPlaces) continue;
        if (byte != nextByte) {
            nextByte = byte;
            continue;
        }

        outRunLength = 3;
        byte = bytes[placesUsed++];
        if (placesUsed == endPlaces) continue;
        if (byte != nextByte) {
            nextByte = byte;
            continue;
        }

        // Four equal bytes. A block that ends right here has no count byte: the four bytes are
        // written and the block ends, since everything further would lie beyond it.
        outRunLength = 4;
        byte = bytes[placesUsed++];
        if (placesUsed == endPlaces) continue;
        outRunLength = byte + 4;
        nextByte = bytes[placesUsed++];
    }
    outRunLength = 0;

leave:
    d->outByte = outByte;
    d->outRunLength = outRunLength;
    d->nextByte = nextByte;
    d->placesUsed = placesUsed;
    const std::uint32_t written = outputLeftOnEntry - outputLeft;
    stream->outputNext = outputNext;
    stream->outputLeft = outputLeft;
    stream->outputTotalLow += written;
    if (stream->outputTotalLow < written) ++stream->outputTotalHigh;
}

// Random access against sequential extraction. The input is a few reads (offset and length)
// and then the volumes of an archive (fuzz_volume_io.h); every entry is extracted with
// qm_extract, then read through one qm_reader at those places, and the answers must agree:
//
// - An entry that extracts soundly (QM_OK) reads soundly everywhere: every read gives the count
//   the entry's size allows and the bytes extraction gave there.
// - An entry that fails extraction after delivering L bytes may fail random reads, and here
//   is what "fails only where extraction fails" means, given that random access works in
//   pieces (a block-sorting block, a deflate span between checkpoints, 64 KiB of encrypted
//   stored data) and checks the CRC-32 and size once all of it decoded:
//   * a read that succeeds gives the full count, and the same bytes as extraction where
//     extraction gave any; it reaches no further past L than what extraction hands to its
//     callback at once (stored data in pieces of 1 MiB, block-sorting output in chunks of
//     8192 bytes, inflate output in windows of 4096), which a fault inside holds back;
//   * a failed read says what extraction said: QM_ERR_CRC or QM_ERR_SIZE for an entry that
//     decoded whole (random access may find the size wrong before the CRC), QM_ERR_DATA or
//     QM_ERR_READ for one that stopped decoding (random access sees a volume end where the
//     block-sorting path sees its input run out; of a stored entry packed shorter than its
//     record, a read past the packed bytes fails QM_ERR_SIZE at once), and in either case
//     QM_ERR_MEMORY (a block-sorting stream longer than its record decodes on past it both ways);
//   * it may stop before L, at the start of the piece that holds byte L: for plain stored data
//     that is L itself, so every read that ends at or before L succeeds there, and for encrypted
//     stored data L rounded down to 64 KiB; deflate spans and blocks are not visible from
//     here, so for those only the rules above and below are checked. A read that reaches the
//     entry's end is the exception: it checks the whole entry, which extraction found faulty, so
//     it may fail even where extraction handed out all of the recorded size (stored data that
//     runs on past the entry's size and then breaks off);
//   * once a read that reaches the entry's end failed its CRC or size, every read fails;
//     before that, a range that was handed out once is handed out again.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_volume_io.h"
#include "quillmark.h"

namespace {

constexpr std::uint64_t KEEP_CAP = 8u << 20;  // sequential bytes kept for comparison
// What extraction hands out at once, by method: so much of what decoded before a fault may
// never reach its callback, and random access may hand it out.
constexpr std::uint32_t STORED_PIECE = 1u << 20;
constexpr std::uint32_t DLZ_CHUNK = 8192;
constexpr std::uint32_t INFLATE_WINDOW = 4096;
constexpr std::uint64_t KEY_STEP = 64 * 1024;
constexpr int MAX_READS = 12;
constexpr size_t MAX_ENTRIES = 8;

struct Sequential {
    std::vector<std::uint8_t> bytes;  // the first KEEP_CAP of them
    std::uint64_t count = 0;
};

int Keep(void* user, const void* data, size_t length) {
    auto* sequential = static_cast<Sequential*>(user);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    if (sequential->count < KEEP_CAP) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, KEEP_CAP - sequential->count));
        sequential->bytes.insert(sequential->bytes.end(), begin, begin + n);
    }
    sequential->count += length;
    return sequential->count > (64u << 20) ? 1 : 0;
}

struct Place {
    std::uint32_t at;      // in 65536ths of the entry's size and a little past it
    std::uint32_t length;  // bytes
};

bool Decoded(int result) {
    return result == QM_ERR_CRC || result == QM_ERR_SIZE;
}

void CheckEntry(qm_archive* archive, size_t index, const std::vector<Place>& places) {
    qm_entry entry{};
    FUZZ_REQUIRE(qm_entry_info(archive, index, &entry) == QM_OK);
    if (entry.is_directory) return;
    Sequential sequential;
    const int extracted = qm_extract(archive, index, Keep, &sequential);
    if (extracted == QM_ERR_ABORTED) return;  // too large to compare here
    qm_reader* reader = nullptr;
    const int opened = qm_reader_open(&reader, archive, index);
    if (opened != QM_OK) {
        FUZZ_REQUIRE(reader == nullptr);
        // The reader refuses only what extraction cannot start either.
        FUZZ_REQUIRE(opened == extracted || opened == QM_ERR_MEMORY);
        FUZZ_REQUIRE(opened == QM_ERR_NO_PASSWORD || opened == QM_ERR_WRONG_PASSWORD ||
                     opened == QM_ERR_METHOD || opened == QM_ERR_MEMORY);
        return;
    }
    FUZZ_REQUIRE(extracted != QM_ERR_NO_PASSWORD && extracted != QM_ERR_WRONG_PASSWORD &&
                 extracted != QM_ERR_METHOD);
    const std::uint64_t size = entry.size;
    const std::uint64_t delivered = sequential.count;
    std::uint64_t surely = delivered;  // reads ending here or before must succeed
    if (entry.method != QM_METHOD_STORED) surely = 0;
    if (entry.method == QM_METHOD_STORED && entry.is_encrypted) surely -= surely % KEY_STEP;
    bool stuck = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> served;
    std::vector<std::uint8_t> buffer;
    for (const Place& place : places) {
        const std::uint64_t offset =
            (size + 2) / 65536 * place.at + (size + 2) % 65536 * place.at / 65536;
        const std::uint64_t want =
            offset >= size ? 0 : std::min<std::uint64_t>(place.length, size - offset);
        buffer.assign(place.length, 0);
        const int64_t got = qm_reader_pread(reader, buffer.data(), place.length, offset);
        const std::uint64_t end = offset + want;
        const bool atEnd = want > 0 && end == size;
        if (extracted == QM_OK) {
            FUZZ_REQUIRE(got == static_cast<int64_t>(want) || got == QM_ERR_MEMORY);
        }
        if (got >= 0) {
            FUZZ_REQUIRE(got == static_cast<int64_t>(want));
            FUZZ_REQUIRE(!stuck);
            const std::uint64_t slack = entry.method == QM_METHOD_STORED          ? STORED_PIECE
                                        : entry.method == QM_METHOD_BLOCK_SORTING ? DLZ_CHUNK
                                                                                  : INFLATE_WINDOW;
            FUZZ_REQUIRE(extracted == QM_OK || want == 0 || end <= delivered + slack);
            const std::uint64_t known = std::min<std::uint64_t>(end, sequential.bytes.size());
            if (known > offset) {
                FUZZ_REQUIRE(std::memcmp(buffer.data(), sequential.bytes.data() + offset,
                                         static_cast<std::size_t>(known - offset)) == 0);
            }
            if (want > 0) served.emplace_back(offset, end);
            continue;
        }
        FUZZ_REQUIRE(got != QM_ERR_ARGUMENT && got != QM_ERR_INTERNAL);
        if (got == QM_ERR_MEMORY) continue;
        if (Decoded(extracted)) {
            FUZZ_REQUIRE(Decoded(static_cast<int>(got)));
        } else {
            // QM_ERR_SIZE too: a stored entry packed shorter than it records has nothing to read
            // past its packed bytes, which random access knows without reading.
            FUZZ_REQUIRE(got == QM_ERR_DATA || got == QM_ERR_READ ||
                         (got == QM_ERR_SIZE && entry.method == QM_METHOD_STORED));
            FUZZ_REQUIRE(extracted == QM_ERR_DATA || extracted == QM_ERR_READ);
        }
        if (!stuck) {
            FUZZ_REQUIRE(atEnd || end > surely);
            for (const auto& range : served)
                FUZZ_REQUIRE(!(range.first <= offset && end <= range.second));
        }
        if (Decoded(static_cast<int>(got)) && (atEnd || stuck)) stuck = true;
    }
    qm_reader_close(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const int reads = std::min<int>(data[1] % 16, MAX_READS);
    data += 2;
    size -= 2;
    std::vector<Place> places;
    for (int i = 0; i < reads && size >= 4; ++i) {
        places.push_back({static_cast<std::uint32_t>(data[0] | data[1] << 8),
                          1u + static_cast<std::uint32_t>(data[2] | data[3] << 8) *
                                   ((data[3] & 0x80) != 0 ? 8u : 1u)});
        data += 4;
        size -= 4;
    }
    fuzzio::InputVolumes volumes;
    if (!volumes.Take(&data, &size)) return 0;
    const qm_volume_io io = volumes.Io();
    qm_options options = fuzzio::OptionsFrom(flags);
    // Small enough that pieces are let go and made again within one input.
    options.cache_bytes = (flags & 4) != 0 ? 256 * 1024 : 0;
    qm_archive* archive = nullptr;
    if (qm_open_io(&archive, &io, &volumes, &options) < 0) return 0;
    for (size_t i = 0; i < qm_entry_count(archive) && i < MAX_ENTRIES; ++i)
        CheckEntry(archive, i, places);
    qm_close(archive);
    return 0;
}

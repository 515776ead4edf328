// Arbitrary bytes as the volumes of an archive opened through qm_open_io, with short reads
// (fuzz_volume_io.h), without and with a password and threads; every entry extracted with
// qm_extract. Besides no fault and no leak: every result is one the header lists, the handle's
// last error agrees with it, QM_OK is only ever said of bytes whose count and CRC-32 are the
// entry's recorded ones, every name is free of control characters, and qm_clean_path leaves
// no name that climbs out of its folder under either system's rules. A single volume is also
// read as a stream (qm_stream), in pieces of one byte up to all asked: it must give the same
// entries, results and bytes as the seeking calls, and end as their open did.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_volume_io.h"
#include "quillmark.h"

namespace {

struct Written {
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
};

// What the seeking calls made of an entry, for the stream to match.
struct Seen {
    qm_entry entry;
    std::string name;
    std::string rawName;
    int result;
    Written written;
};

struct Piecewise {
    const fuzzio::Bytes* bytes;
    std::size_t piece;
    std::size_t at = 0;
};

int64_t ReadPieces(void* user, void* buffer, size_t length) {
    auto* source = static_cast<Piecewise*>(user);
    const std::size_t n = std::min({length, source->piece, source->bytes->size() - source->at});
    if (n > 0) std::memcpy(buffer, source->bytes->data() + source->at, n);
    source->at += n;
    return static_cast<int64_t>(n);
}

int Take(void* user, const void* data, size_t length) {
    auto* written = static_cast<Written*>(user);
    written->crc = static_cast<std::uint32_t>(
        crc32(written->crc, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
    written->count += length;
    return written->count > (64u << 20) ? 1 : 0;  // one input can't run for minutes
}

bool Listed(int result) {
    return result >= QM_ERR_INTERNAL && result <= QM_WARN_PARTIAL && result != QM_ERR_INTERNAL;
}

void CheckPath(const char* name, unsigned rules) {
    char out[512];
    unsigned changes = 0;
    const int64_t length = qm_clean_path(name, rules, out, sizeof out, &changes);
    FUZZ_REQUIRE(length >= 0);
    if (static_cast<std::size_t>(length) >= sizeof out) return;
    FUZZ_REQUIRE(std::strlen(out) == static_cast<std::size_t>(length));
    FUZZ_REQUIRE(out[0] != '/');
    const std::string left = out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = left.find('/', from);
        FUZZ_REQUIRE(left.compare(from, slash - from, "..") != 0 || slash - from != 2);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
}

// The same bytes read once as a stream. Without a charset the stream chooses it from the names
// seen so far and the seeking calls from all of them, so only a given one makes names agree.
void Stream(const fuzzio::Bytes& bytes, std::uint8_t flags, const qm_options& options, int opened,
            const std::vector<Seen>& seen) {
    const std::size_t pieces[] = {1, 7, 4093, SIZE_MAX};
    Piecewise source{&bytes, pieces[(flags >> 4) & 3]};
    qm_stream* stream = nullptr;
    FUZZ_REQUIRE(qm_stream_open(&stream, ReadPieces, &source, &options) == QM_OK);
    qm_entry entry{};
    int next;
    std::size_t i = 0;
    for (; (next = qm_stream_next(stream, &entry)) == QM_OK; ++i) {
        if (i >= seen.size()) continue;  // past what the seeking pass looked at
        const Seen& was = seen[i];
        FUZZ_REQUIRE(std::string(entry.raw_name, entry.raw_name_length) == was.rawName);
        if (options.charset != nullptr) FUZZ_REQUIRE(was.name == entry.name);
        FUZZ_REQUIRE(entry.size == was.entry.size && entry.crc32 == was.entry.crc32);
        FUZZ_REQUIRE(entry.compressed_size == was.entry.compressed_size);
        FUZZ_REQUIRE(entry.method == was.entry.method && entry.dos_time == was.entry.dos_time);
        FUZZ_REQUIRE(entry.attributes == was.entry.attributes);
        if ((i & 1) != 0 && (flags & 64) != 0) continue;  // left for the next step to skip
        Written written;
        const int result = qm_stream_extract(stream, Take, &written);
        FUZZ_REQUIRE(result == was.result);
        FUZZ_REQUIRE(qm_stream_last_error(stream) == result);
        FUZZ_REQUIRE(written.count == was.written.count && written.crc == was.written.crc);
    }
    // The walk's end as the open said it: a whole archive ends with QM_END.
    if (seen.size() < 64) {
        FUZZ_REQUIRE(next == (opened == QM_OK ? QM_END : opened));
        FUZZ_REQUIRE(i == seen.size());
    }
    FUZZ_REQUIRE(qm_stream_next(stream, &entry) == next);
    qm_stream_close(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    data += 1;
    size -= 1;
    fuzzio::InputVolumes volumes;
    if (!volumes.Take(&data, &size)) return 0;
    const qm_volume_io io = volumes.Io();
    qm_options options = fuzzio::OptionsFrom(flags);
    options.charset = (flags & 4) != 0 ? "UTF-8" : nullptr;

    qm_archive* archive = nullptr;
    const int opened = qm_open_io(&archive, &io, &volumes, &options);
    FUZZ_REQUIRE(Listed(opened));
    if (opened < 0) {
        FUZZ_REQUIRE(archive == nullptr);
        return 0;
    }
    FUZZ_REQUIRE(archive != nullptr);
    const size_t count = qm_entry_count(archive);
    std::vector<Seen> seen;
    for (size_t i = 0; i < count && i < 64; ++i) {
        qm_entry entry{};
        FUZZ_REQUIRE(qm_entry_info(archive, i, &entry) == QM_OK);
        for (const char* p = entry.name; *p != 0; ++p) {
            const auto byte = static_cast<unsigned char>(*p);
            FUZZ_REQUIRE(byte >= 0x20 && byte != 0x7F);
        }
        CheckPath(entry.name, QM_PATH_POSIX);
        CheckPath(entry.name, QM_PATH_WINDOWS);
        Written written;
        const int result = qm_extract(archive, i, Take, &written);
        FUZZ_REQUIRE(Listed(result) && result <= 0);
        FUZZ_REQUIRE(qm_last_error(archive) == result);
        FUZZ_REQUIRE(qm_error_text(result) != nullptr && qm_last_error_text(archive) != nullptr);
        if (result == QM_OK && !entry.is_directory) {
            FUZZ_REQUIRE(written.count == entry.size);
            FUZZ_REQUIRE(written.crc == entry.crc32);
        }
        seen.push_back({entry, entry.name, std::string(entry.raw_name, entry.raw_name_length),
                        result, written});
    }
    qm_close(archive);
    if (volumes.Volumes().size() == 1) Stream(volumes.Volumes()[0], flags, options, opened, seen);
    return 0;
}

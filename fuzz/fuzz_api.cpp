// Arbitrary bytes as the volumes of an archive opened through qm_open_io, with short reads
// (fuzz_volume_io.h), without and with a password and threads; every entry extracted with
// qm_extract. Besides no fault and no leak: every result is one the header lists, the handle's
// last error agrees with it, QM_OK is only ever said of bytes whose count and CRC-32 are the
// entry's recorded ones, every name is free of control characters, and qm_clean_path leaves
// no name that climbs out of its folder under either system's rules.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_volume_io.h"
#include "quillmark.h"

namespace {

struct Written {
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
};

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
    }
    qm_close(archive);
    return 0;
}

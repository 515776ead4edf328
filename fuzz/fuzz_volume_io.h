// The input of the API fuzzers as a set of volumes served through qm_volume_io: the first byte
// picks how many volumes (one to three) and where the first ends, as fuzz_reader cuts its
// files, with the 8 leading and 16 trailing bytes of the multi-volume layout around each cut;
// the second picks the pieces reads are answered in (one byte, a few, 4093 or all asked), so
// every path meets short reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quillmark.h"

// A property the fuzzer checks: its failure stops the run, saying which.
#define FUZZ_REQUIRE(holds)                                                                \
    do {                                                                                   \
        if (!(holds)) {                                                                    \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #holds); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzzio {

using Bytes = std::vector<std::uint8_t>;

class InputVolumes {
  public:
    // Takes two bytes of control from the front of data; false when there are not two.
    bool Take(const std::uint8_t** data, std::size_t* size) {
        if (*size < 2) return false;
        const std::uint8_t cut = (*data)[0];
        pieces_ = (*data)[1];
        *data += 2;
        *size -= 2;
        const int count = 1 + cut % 3;
        const std::size_t share = 1 + (cut >> 2) % 15;
        const std::size_t firstEnd = *size * share / 16;
        const std::size_t ends[3] = {count == 1 ? *size : firstEnd,
                                     count == 2 ? *size : firstEnd + (*size - firstEnd) / 2, *size};
        volumes_.clear();
        std::size_t start = 0;
        for (int i = 0; i < count; ++i) {
            const std::size_t leading = i > 0 ? 8 : 0;
            const std::size_t trailing = i < count - 1 ? 16 : 0;
            Bytes volume(leading + (ends[i] - start) + trailing, 0);
            if (ends[i] > start)
                std::memcpy(volume.data() + leading, *data + start, ends[i] - start);
            volumes_.push_back(std::move(volume));
            start = ends[i];
        }
        return true;
    }

    const std::vector<Bytes>& Volumes() const { return volumes_; }

    qm_volume_io Io() const {
        qm_volume_io io{};
        io.struct_size = sizeof io;
        io.open = Open;
        io.size = Size;
        io.read_at = ReadAt;
        io.close = nullptr;
        return io;
    }

  private:
    static int Open(void* user, unsigned index, void** volume) {
        auto* self = static_cast<InputVolumes*>(user);
        if (index >= self->volumes_.size()) return QM_IO_NO_VOLUME;
        *volume = &self->volumes_[index];
        return 0;
    }
    static int64_t Size(void*, void* volume) {
        return static_cast<int64_t>(static_cast<Bytes*>(volume)->size());
    }
    // Reads may come from several threads when the archive starts any: nothing here changes.
    static int64_t ReadAt(void* user, void* volume, void* buffer, size_t length, uint64_t offset) {
        static const std::size_t PIECES[4] = {1, 7, 4093, SIZE_MAX};
        const auto* self = static_cast<const InputVolumes*>(user);
        const Bytes& bytes = *static_cast<const Bytes*>(volume);
        if (offset >= bytes.size()) return 0;
        // Which piece answers depends on where the read is, so the answers stay the same
        // whatever the order of the reads.
        const std::size_t piece = PIECES[(self->pieces_ >> ((offset % 4) * 2)) & 3];
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>({length, piece, bytes.size() - offset}));
        std::memcpy(buffer, bytes.data() + static_cast<std::size_t>(offset), n);
        return static_cast<int64_t>(n);
    }

    std::vector<Bytes> volumes_;
    std::uint8_t pieces_ = 0;
};

// Options from a byte of the input: the password (bit 0), two threads (bit 1); the rest is
// each fuzzer's.
inline qm_options OptionsFrom(std::uint8_t flags) {
    qm_options options;
    qm_options_init(&options);
    options.password = (flags & 1) != 0 ? "fuzz" : nullptr;
    options.threads = (flags & 2) != 0 ? 2 : 0;
    return options;
}

}  // namespace fuzzio

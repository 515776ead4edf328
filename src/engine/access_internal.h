// What the random-access files share among themselves and with no one else: the size of the
// memory blocks units are cut from, the one message for data the volumes could not deliver,
// the CRC-32 over a piece, and the reader for each method, which access_entry_reader.cpp
// chooses from.
#pragma once

#include <cstdint>
#include <memory>

#include "access_readers.h"

// Units are cut from blocks this large, each of which can be one huge page; the block-sorting
// pass sizes its windows of input in them too.
constexpr std::uint32_t UNIT_BLOCK = 2 * 1024 * 1024;

inline constexpr char READ_FAILED[] =
    "can't read the entry's data (a volume is missing or cut short)";

// quill's fastest CRC-32, over lengths past what one call takes.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint64_t count);
// The CRC-32 of a whole piece.
std::uint32_t PieceCrc(const AccessPiece& piece);

inline std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// One reader per method; `keys` is the cipher's state at the entry's first data byte, `threads`
// as for MakeAccessReader.
std::unique_ptr<AccessReader> MakeStoredReader(const EntryRecord& entry, std::uint64_t id,
                                               AccessShared* shared, bool encrypted,
                                               const KeyState& keys);
std::unique_ptr<AccessReader> MakeDlzReader(const EntryRecord& entry, std::uint64_t id,
                                            AccessShared* shared, bool encrypted,
                                            const KeyState& keys, unsigned threads);
std::unique_ptr<AccessReader> MakeDeflateReader(const EntryRecord& entry, std::uint64_t id,
                                                AccessShared* shared, bool encrypted,
                                                const KeyState& keys, unsigned threads);

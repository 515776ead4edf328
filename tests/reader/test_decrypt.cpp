// The traditional cipher: the key step against zlib's CRC, deciphering in pieces, the
// encipher/decipher round trip and the flag test. The key set-up from a password is tested
// through extraction (test_extract.cpp), against archives enciphered by mkalz.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "torvex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sample(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t state = 7;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::unique_ptr<CTorvex> ReaderWithKeys(const KeyState& keys) {
    auto reader = std::make_unique<CTorvex>();
    reader->keys = keys;
    return reader;
}

bool SameKeys(const KeyState& a, const KeyState& b) {
    return a.key0 == b.key0 && a.key1 == b.key1 && a.key2 == b.key2;
}

constexpr KeyState SEEDED{0x12345678u, 0x23456789u, 0x34567890u};

TEST(Decrypt, KeysStartAtZero) {
    const auto reader = std::make_unique<CTorvex>();
    EXPECT_TRUE(SameKeys(reader->keys, KeyState{0, 0, 0}));
}

// CrcStep is the CRC-32 register step without the inversions: zlib's crc32 over one byte is
// the same step between two inversions.
TEST(Decrypt, CrcStepIsTheCrc32RegisterStep) {
    const std::uint32_t values[] = {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u, 0xDEADBEEFu};
    for (const std::uint32_t value : values) {
        for (int byte = 0; byte < 256; byte += 17) {
            const auto b = static_cast<Bytef>(byte);
            const auto expected = static_cast<std::uint32_t>(~crc32(~value & 0xFFFFFFFFu, &b, 1));
            EXPECT_EQ(CTorvex::CrcStep(value, b), expected) << value << " " << byte;
        }
    }
}

// The key update by hand for the seeds and the plain byte 'a'.
TEST(Decrypt, UpdateKeysFollowsThePlainByte) {
    auto reader = ReaderWithKeys(SEEDED);
    reader->UpdateKeys('a');
    const std::uint32_t key0 = CTorvex::CrcStep(SEEDED.key0, 'a');
    const std::uint32_t key1 = (SEEDED.key1 + (key0 & 0xFF)) * 0x08088405u + 1u;
    const std::uint32_t key2 = CTorvex::CrcStep(SEEDED.key2, static_cast<std::uint8_t>(key1 >> 24));
    EXPECT_TRUE(SameKeys(reader->keys, KeyState{key0, key1, key2}));
}

TEST(Decrypt, KeystreamByteLeavesTheKeysAlone) {
    auto reader = ReaderWithKeys(SEEDED);
    const std::uint8_t first = reader->KeystreamByte();
    EXPECT_EQ(reader->KeystreamByte(), first);
    EXPECT_TRUE(SameKeys(reader->keys, SEEDED));
    // t = 0x7890 | 2 = 0x7892; (t * (t ^ 1)) >> 8, low byte.
    EXPECT_EQ(first, static_cast<std::uint8_t>((0x7892u * 0x7893u) >> 8));
}

TEST(Decrypt, SplitRunsMatchOneRun) {
    const Bytes enciphered = Sample(12000);
    auto whole = ReaderWithKeys(SEEDED);
    Bytes expected = enciphered;
    whole->DecryptBuffer(static_cast<std::uint32_t>(expected.size()), expected.data());

    const std::size_t splits[] = {0, 1, 12, 4096, 5000, 8191, 11999, 12000};
    for (const std::size_t split : splits) {
        auto pieces = ReaderWithKeys(SEEDED);
        Bytes bytes = enciphered;
        pieces->DecryptBuffer(static_cast<std::uint32_t>(split), bytes.data());
        pieces->DecryptBuffer(static_cast<std::uint32_t>(bytes.size() - split),
                              bytes.data() + split);
        EXPECT_EQ(bytes, expected) << "split " << split;
        EXPECT_TRUE(SameKeys(pieces->keys, whole->keys)) << "split " << split;
    }
}

// Enciphering is the same keystream with the keys advanced by the plain byte; deciphering its
// output from the same start gives the plain bytes back and the same final keys.
TEST(Decrypt, EncipherThenDecipherRestoresThePlainBytes) {
    const Bytes plain = Sample(3000);
    auto encipherer = ReaderWithKeys(SEEDED);
    Bytes bytes = plain;
    for (auto& b : bytes) {
        const std::uint8_t p = b;
        b = static_cast<std::uint8_t>(p ^ encipherer->KeystreamByte());
        encipherer->UpdateKeys(p);
    }
    EXPECT_NE(bytes, plain);

    auto decipherer = ReaderWithKeys(SEEDED);
    decipherer->DecryptBuffer(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    EXPECT_EQ(bytes, plain);
    EXPECT_TRUE(SameKeys(decipherer->keys, encipherer->keys));
}

TEST(Decrypt, CountZeroChangesNothing) {
    auto reader = ReaderWithKeys(SEEDED);
    std::uint8_t byte = 0x5A;
    reader->DecryptBuffer(0, &byte);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_TRUE(SameKeys(reader->keys, SEEDED));
}

TEST(Decrypt, OnlyBitZeroMarksAnEncryptedEntry) {
    const struct {
        int flags;
        int encrypted;
    } cases[] = {{0x01, 1}, {0x11, 1}, {0xF1, 1}, {0x101, 1}, {0x00, 0},
                 {0x08, 0}, {0x10, 0}, {0xFE, 0}, {0x100, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CTorvex::IsEncrypted(c.flags), c.encrypted) << std::hex << c.flags;
    }

    CTorvex reader;
    EntryRecord entry{};
    entry.flags = 0x21;
    reader.SelectEntry(&entry);
    EXPECT_EQ(reader.IsCurrentEntryEncrypted(), 1);
    entry.flags = 0x20;
    EXPECT_EQ(reader.IsCurrentEntryEncrypted(), 0);
}

}  // namespace

// The cipher as the old ZIP note describes it: key0 and key2 are CRC-32 registers, key1 a
// linear congruential accumulator; the keystream byte comes from the low 16 bits of key2.
#include "mkalz_cipher.h"

#include <zlib.h>

namespace mkalz {
namespace {

constexpr std::uint32_t KEY0_START = 0x12345678u;
constexpr std::uint32_t KEY1_START = 0x23456789u;
constexpr std::uint32_t KEY2_START = 0x34567890u;
constexpr std::uint32_t KEY1_MULTIPLIER = 134775813u;

std::uint32_t CrcByte(std::uint32_t value, std::uint8_t byte) {
    static const z_crc_t* const table = get_crc_table();
    return static_cast<std::uint32_t>(table[(value ^ byte) & 0xFFu]) ^ (value >> 8);
}

}  // namespace

TraditionalCipher::TraditionalCipher(const std::string& password)
    : key0(KEY0_START), key1(KEY1_START), key2(KEY2_START) {
    for (const char c : password) {
        Update(static_cast<std::uint8_t>(c));
    }
}

void TraditionalCipher::Update(std::uint8_t plain) {
    key0 = CrcByte(key0, plain);
    key1 = (key1 + (key0 & 0xFFu)) * KEY1_MULTIPLIER + 1u;
    key2 = CrcByte(key2, static_cast<std::uint8_t>(key1 >> 24));
}

std::uint8_t TraditionalCipher::Keystream() const {
    const std::uint32_t t = (key2 & 0xFFFFu) | 2u;
    return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
}

std::uint8_t TraditionalCipher::Encipher(std::uint8_t plain) {
    const std::uint8_t enciphered = static_cast<std::uint8_t>(plain ^ Keystream());
    Update(plain);
    return enciphered;
}

}  // namespace mkalz

// Traditional entry decryption: the stream cipher of the old ZIP format. Three 32-bit keys
// advance with every plain byte; each enciphered byte is the plain byte XOR a keystream byte
// drawn from key2. The keys run on across chunks, so an entry read in pieces of any size is
// deciphered as one stream.
//
// The keys for an entry come from the password and the entry's 12-byte encryption header, as
// ZIP writers make them: the password seeds the keys, the header is deciphered with them, and
// its last byte must match the high byte of the CRC (or of the DOS time, for writers that did
// not know the CRC in time). The password stays in this object only: it is never printed, and
// its bytes are overwritten before their memory is given back.
#include <zlib.h>

#include <cstring>

#include "torvex.h"

// Seeds of the key set-up, as every traditional ZIP implementation uses them.
constexpr std::uint32_t KEY0_SEED = 0x12345678u;
constexpr std::uint32_t KEY1_SEED = 0x23456789u;
constexpr std::uint32_t KEY2_SEED = 0x34567890u;
constexpr std::uint32_t KEY1_MULTIPLIER = 134775813u;  // 0x08088405
constexpr std::uint32_t ENCRYPTION_HEADER_SIZE = 12;

// zlib's table is the standard CRC-32 table; taking it once keeps the per-byte step a lookup.
static const auto* CrcTable() {
    static const auto* const table = get_crc_table();
    return table;
}

// ---- cipher ----------------------------------------------------------------------------------

int CTorvex::IsEncrypted(int flagByte) {
    return (flagByte & 0x01) ? 1 : 0;
}

int CTorvex::IsCurrentEntryEncrypted() const {
    return currentEntry != nullptr ? IsEncrypted(currentEntry->flags) : 0;
}

std::uint32_t CTorvex::CrcStep(std::uint32_t value, std::uint8_t byte) {
    return static_cast<std::uint32_t>(CrcTable()[(value ^ byte) & 0xFFu]) ^ (value >> 8);
}

void CTorvex::UpdateKeys(std::uint8_t plain) {
    keys.key0 = CrcStep(keys.key0, plain);
    keys.key1 = (keys.key1 + (keys.key0 & 0xFFu)) * KEY1_MULTIPLIER + 1u;
    keys.key2 = CrcStep(keys.key2, static_cast<std::uint8_t>(keys.key1 >> 24));
}

std::uint8_t CTorvex::KeystreamByte() const {
    const std::uint32_t t = (keys.key2 & 0xFFFFu) | 2u;
    return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
}

void CTorvex::DecryptBuffer(std::uint32_t count, std::uint8_t* bytes) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t plain = bytes[i] ^ KeystreamByte();
        UpdateKeys(plain);  // the keys follow the plain byte, never the enciphered one
        bytes[i] = plain;
    }
}

// ---- password and key set-up -----------------------------------------------------------------

// Overwrites through a volatile pointer so the stores are not dropped as dead before release.
void CTorvex::WipePassword() {
    volatile char* bytes = password_.empty() ? nullptr : &password_[0];
    for (std::size_t i = 0; i < password_.size(); ++i)
        bytes[i] = 0;
    password_.clear();
    hasPassword_ = false;
}

int CTorvex::PrepareKeys(const EntryRecord& entry) {
    if (!hasPassword_) {
        lastError = ERR_PASSWORD_NOT_SET;
        return 0;
    }
    keys = KeyState{KEY0_SEED, KEY1_SEED, KEY2_SEED};
    for (const char c : password_)
        UpdateKeys(static_cast<std::uint8_t>(c));

    // The entry record keeps its header enciphered; the keys run on from here over the data.
    std::uint8_t header[ENCRYPTION_HEADER_SIZE];
    std::memcpy(header, entry.encryptionHeader, sizeof header);
    DecryptBuffer(ENCRYPTION_HEADER_SIZE, header);

    const std::uint8_t check = header[ENCRYPTION_HEADER_SIZE - 1];
    const auto crcHigh = static_cast<std::uint8_t>(entry.crc >> 24);
    const auto timeHigh = static_cast<std::uint8_t>((entry.dosDateTime & 0xFFFFu) >> 8);
    if (check != crcHigh && check != timeHigh) {
        lastError = ERR_INVALID_PASSWORD;
        return 0;
    }
    return 1;
}

void CTorvex::SetPassword(const char* password) {
    WipePassword();
    if (password == nullptr) return;
    password_.assign(password);
    hasPassword_ = true;
}

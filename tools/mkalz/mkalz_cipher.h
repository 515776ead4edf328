// The traditional PKWARE stream cipher, enciphering side only. Written here on its own, apart
// from the reader's deciphering code, so a fault in one cannot hide a fault in the other.
#pragma once

#include <cstdint>
#include <string>

namespace mkalz {

class TraditionalCipher {
  public:
    // Keys seeded with the fixed starting values and then fed with the password bytes.
    explicit TraditionalCipher(const std::string& password);

    // Enciphers one byte; the keys advance with the plain byte.
    std::uint8_t Encipher(std::uint8_t plain);

  private:
    void Update(std::uint8_t plain);
    std::uint8_t Keystream() const;

    std::uint32_t key0;
    std::uint32_t key1;
    std::uint32_t key2;
};

}  // namespace mkalz

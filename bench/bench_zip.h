// A plain zip file of stored entries, so that zip tools can be timed on the same files as an
// ALZ archive. Only what every zip reader needs: local headers, the central directory and its
// end record; no extra fields, no data descriptors.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline std::vector<std::uint8_t> StoredZip(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    const auto put = [](std::vector<std::uint8_t>* to, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    constexpr std::uint32_t STAMP = 0x5A8C6B2Du;  // a fixed DOS date and time
    for (const auto& [name, content] : files) {
        const std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t size = static_cast<std::uint32_t>(content.size());
        put(&out, 0x04034B50u, 4);
        put(&out, 10, 2);  // version needed
        put(&out, 0, 2);   // flags
        put(&out, 0, 2);   // stored
        put(&out, STAMP, 4);
        put(&out, crc, 4);
        put(&out, size, 4);
        put(&out, size, 4);
        put(&out, static_cast<std::uint32_t>(name.size()), 2);
        put(&out, 0, 2);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), content.begin(), content.end());

        put(&central, 0x02014B50u, 4);
        put(&central, 0x031E, 2);  // made by: Unix, 3.0
        put(&central, 10, 2);
        put(&central, 0, 2);
        put(&central, 0, 2);
        put(&central, STAMP, 4);
        put(&central, crc, 4);
        put(&central, size, 4);
        put(&central, size, 4);
        put(&central, static_cast<std::uint32_t>(name.size()), 2);
        put(&central, 0, 2);  // extra
        put(&central, 0, 2);  // comment
        put(&central, 0, 2);  // disk
        put(&central, 0, 2);  // internal attributes
        put(&central, 0100644u << 16, 4);
        put(&central, offset, 4);
        central.insert(central.end(), name.begin(), name.end());
    }
    const std::uint32_t centralAt = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    const std::uint32_t count = static_cast<std::uint32_t>(files.size());
    if (count > 0xFFFF) {
        // More entries than the end record's 16-bit fields hold: the zip64 end record and its
        // locator carry the count.
        const std::uint32_t zip64At = static_cast<std::uint32_t>(out.size());
        put(&out, 0x06064B50u, 4);
        put(&out, 44, 4);
        put(&out, 0, 4);
        put(&out, 45, 2);
        put(&out, 45, 2);
        put(&out, 0, 4);
        put(&out, 0, 4);
        put(&out, count, 4);
        put(&out, 0, 4);
        put(&out, count, 4);
        put(&out, 0, 4);
        put(&out, static_cast<std::uint32_t>(central.size()), 4);
        put(&out, 0, 4);
        put(&out, centralAt, 4);
        put(&out, 0, 4);
        put(&out, 0x07064B50u, 4);
        put(&out, 0, 4);
        put(&out, zip64At, 4);
        put(&out, 0, 4);
        put(&out, 1, 4);
    }
    put(&out, 0x06054B50u, 4);
    put(&out, 0, 2);
    put(&out, 0, 2);
    put(&out, count > 0xFFFF ? 0xFFFF : count, 2);
    put(&out, count > 0xFFFF ? 0xFFFF : count, 2);
    put(&out, static_cast<std::uint32_t>(central.size()), 4);
    put(&out, centralAt, 4);
    put(&out, 0, 2);
    return out;
}

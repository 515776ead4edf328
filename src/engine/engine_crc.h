// The CRC-32 quill computes everywhere (extraction, the mount's pieces): libdeflate's where the
// build has it, which uses carry-less multiplication and runs at about the speed of memory,
// else zlib's. The plugin never uses it: it keeps the host's zlib.
#pragma once

#include <cstdint>

// In the reader's CrcFunction form: `crc` is the value so far (0 to begin).
std::uint32_t QuillCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count);

/*
 * Extends a running CRC-32 by one buffer, using the library picked at build time.
 */
#include "engine_crc.h"

#ifdef QUILL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

std::uint32_t QuillCrc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) {
#ifdef QUILL_HAVE_LIBDEFLATE
    return libdeflate_crc32(crc, bytes, count);
#else
    // zlib's uLong may be 64 bits; the CRC fits in 32.
    return static_cast<std::uint32_t>(crc32(crc, bytes, count));
#endif
}

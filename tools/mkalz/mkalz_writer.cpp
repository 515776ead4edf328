// The record writer. Every field a reader looks at can be set to a wrong value through the
// overrides of Entry, which is how the tests build damaged archives; left alone, each field
// takes its true value. The writer never checks anything: a fixture must be able to lie.
#include <zlib.h>

#include <random>
#include <stdexcept>

#include "dlz_convert.h"
#include "mkalz.h"
#include "mkalz_cipher.h"

namespace mkalz {
namespace {

constexpr std::uint8_t SIGNATURE_ARCHIVE[] = {'A', 'L', 'Z', 0x01};
constexpr std::uint8_t SIGNATURE_LOCAL[] = {'B', 'L', 'Z', 0x01};
constexpr std::uint8_t SIGNATURE_CENTRAL[] = {'C', 'L', 'Z', 0x01};
constexpr std::uint8_t SIGNATURE_END[] = {'C', 'L', 'Z', 0x02};
constexpr std::uint8_t ARCHIVE_HEADER_BODY[] = {0x0A, 0x00, 0x00, 0x00};
constexpr int CENTRAL_BODY_SIZE = 12;
constexpr int ENCRYPTION_HEADER_SIZE = 12;
constexpr std::uint8_t FLAG_ENCRYPTED = 0x01;
constexpr std::uint8_t FLAG_FREE_BITS = 0x0E;

template <std::size_t N>
void Append(Bytes& out, const std::uint8_t (&bytes)[N]) {
    out.insert(out.end(), bytes, bytes + N);
}

// Little-endian, `width` bytes; widths above 8 are padded with zeros.
void PutNumber(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
    }
}

// The eleven filler bytes of an encryption header are random in real archives; here they come
// from a generator seeded by the name, so a fixture is the same on every run and machine.
Bytes EncryptionHeader(const Entry& entry, std::uint32_t crc) {
    std::mt19937 generator(Crc32(Bytes(entry.name.begin(), entry.name.end())));
    Bytes header;
    for (int i = 0; i < ENCRYPTION_HEADER_SIZE - 1; ++i) {
        header.push_back(static_cast<std::uint8_t>(generator() >> 24));
    }
    header.push_back(entry.checkByteFromTime ? static_cast<std::uint8_t>(entry.dosDateTime >> 8)
                                             : static_cast<std::uint8_t>(crc >> 24));
    return header;
}

}  // namespace

std::uint32_t Crc32(const Bytes& bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

Bytes Deflate(const Bytes& content, int memoryLevel) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, memoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&stream, static_cast<uLong>(content.size())));
    stream.next_in = const_cast<Bytef*>(content.data());
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

Bytes Compress(std::uint8_t method, const Bytes& content) {
    switch (method) {
        case 1:
            return testsupport::CompressDlz(content);
        case 2:
            return Deflate(content);
        default:
            return content;
    }
}

Writer& Writer::ArchiveHeader() {
    Append(data_, SIGNATURE_ARCHIVE);
    Append(data_, ARCHIVE_HEADER_BODY);
    return *this;
}

Writer& Writer::Local(const Entry& entry) {
    const bool encrypted = !entry.password.empty();
    const Bytes plainData = entry.rawData ? *entry.rawData : Compress(entry.method, entry.content);
    const std::uint32_t crc = entry.crc.value_or(Crc32(entry.content));
    const int width = entry.sizeWidth;

    Append(data_, SIGNATURE_LOCAL);
    PutNumber(data_,
              static_cast<std::uint16_t>(
                  entry.nameLength.value_or(static_cast<std::int16_t>(entry.name.size()))),
              2);
    data_.push_back(entry.attributes);
    PutNumber(data_, entry.dosDateTime, 4);
    data_.push_back(static_cast<std::uint8_t>(
        (width << 4) | (entry.extraFlagBits & FLAG_FREE_BITS) | (encrypted ? FLAG_ENCRYPTED : 0)));
    data_.push_back(entry.byteAfterFlags);
    if (width != 0) {
        data_.push_back(entry.method);
        data_.push_back(entry.byteAfterMethod);
        PutNumber(data_, crc, 4);
        PutNumber(data_, entry.compressedSize.value_or(plainData.size()), width);
        PutNumber(data_, entry.uncompressedSize.value_or(entry.content.size()), width);
    }
    data_.insert(data_.end(), entry.name.begin(), entry.name.end());

    if (!encrypted) {
        data_.insert(data_.end(), plainData.begin(), plainData.end());
        return *this;
    }
    // One key stream runs over the header and then the data, as readers expect.
    TraditionalCipher cipher(entry.password);
    for (const std::uint8_t byte : EncryptionHeader(entry, crc)) {
        data_.push_back(cipher.Encipher(byte));
    }
    for (const std::uint8_t byte : plainData) {
        data_.push_back(cipher.Encipher(byte));
    }
    return *this;
}

Writer& Writer::Central() {
    Append(data_, SIGNATURE_CENTRAL);
    data_.insert(data_.end(), CENTRAL_BODY_SIZE, 0);
    return *this;
}

Writer& Writer::End() {
    Append(data_, SIGNATURE_END);
    return *this;
}

Writer& Writer::Raw(const Bytes& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes MakeArchive(const std::vector<Entry>& entries) {
    Writer writer;
    writer.ArchiveHeader();
    for (const Entry& entry : entries) {
        writer.Local(entry);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        writer.Central();
    }
    writer.End();
    return writer.Data();
}

}  // namespace mkalz

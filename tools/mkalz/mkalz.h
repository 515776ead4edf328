// mkalz, the fixture writer: builds ALZ archives, sound or deliberately damaged, for the tests,
// the fuzz seeds and the example archive. Independent of the reader: it shares no code with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mkalz {

using Bytes = std::vector<std::uint8_t>;

// One entry's local file header and data.
struct Entry {
    std::string name;                // raw bytes as stored (CP949 in real archives)
    Bytes content;                   // the uncompressed bytes
    std::uint8_t method = 0;         // 0 stored, 1 block-sorting, 2 deflate; others store `content`
    int sizeWidth = 4;               // W, 0..15 (9..15 make a damaged header)
    std::uint8_t attributes = 0x20;  // 0x10 = directory
    std::uint32_t dosDateTime = 0x5A8C6B2Du;  // 2025-04-12 13:25:26
    std::uint8_t extraFlagBits = 0;           // flag bits 1..3, stored as given
    std::uint8_t byteAfterFlags = 0;          // header offset 12, not interpreted by readers
    std::uint8_t byteAfterMethod = 0;         // header offset 14 (present only when W != 0)
    std::string password;                     // non-empty: encrypt with the traditional cipher
    bool checkByteFromTime = false;           // check byte from the DOS time instead of the CRC
    // Overrides that make damaged or odd headers; unset means the true value.
    std::optional<Bytes> rawData;  // the data bytes written verbatim
    std::optional<std::uint32_t> crc;
    std::optional<std::uint64_t> compressedSize;
    std::optional<std::uint64_t> uncompressedSize;
    std::optional<std::int16_t> nameLength;
};

// Builds the archive data record by record, in any order.
class Writer {
  public:
    Writer& ArchiveHeader();
    Writer& Local(const Entry& entry);
    Writer& Central();                // a 16-byte central directory record
    Writer& End();                    // the 4-byte end record
    Writer& Raw(const Bytes& bytes);  // anything, e.g. a wrong signature
    const Bytes& Data() const { return data_; }

  private:
    Bytes data_;
};

// The usual layout: archive header, every local header with its data, a central record per
// entry, the end record.
Bytes MakeArchive(const std::vector<Entry>& entries);

// Entry data as the method stores it (before encryption).
Bytes Compress(std::uint8_t method, const Bytes& content);

// A raw deflate stream at zlib's best compression. The memory level sets how many symbols a
// block holds (1 << (level + 6)): the lowest makes many small blocks of any content.
Bytes Deflate(const Bytes& content, int memoryLevel = 8);

// The standard CRC-32 (zlib's crc32).
std::uint32_t Crc32(const Bytes& bytes);

// Name of volume i (0 = the first, as given) by the multi-volume scheme.
std::string VolumeName(const std::string& firstName, int index);

// Splits archive data into dataCounts.size() + 1 volume files: volume i carries dataCounts[i]
// bytes of archive data and the last one the rest (possibly none), with 8 leading bytes on
// every volume after the first and 16 trailing bytes on every volume but the last. Those bytes
// are fixed (VOLUME_LEADING, VOLUME_TRAILING) so a reader that leaks them is caught.
extern const Bytes VOLUME_LEADING;
extern const Bytes VOLUME_TRAILING;
std::vector<Bytes> SplitVolumes(const Bytes& archiveData,
                                const std::vector<std::size_t>& dataCounts);

// Writes the volumes under their names; returns the names.
std::vector<std::string> WriteVolumes(const std::string& firstName,
                                      const std::vector<Bytes>& volumes);
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// A file entry whose content is the given text.
Entry TextEntry(const std::string& name, const std::string& text, std::uint8_t method = 0);

// The small example archive shipped in examples/: a folder, a stored text, a deflated text, a
// block-sorted text and a file whose name is Korean in CP949.
Bytes ExampleArchive();

// An archive of `count` small stored entries with their central records, for listing
// benchmarks.
Bytes ManyEntriesArchive(int count);

}  // namespace mkalz

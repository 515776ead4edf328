/*
 * Builds a sparse archive in memory as two short byte runs and writes them far apart, so the bytes
 * between them read back as zeros. The little-endian and text helpers feed the local header
 * builder, which fills a head run (archive header, first local header) and a tail run (second
 * local header, its text, end record). The head's length plus the first entry's size gives the
 * tail's offset, so the hole is exactly that entry's stored data. Both platform branches refuse an
 * existing file and report success only if each piece was written in full.
 */
#include "large_archive.h"

#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutText(Bytes& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

// A local header with 8-byte sizes, stored, 2025-04-12 13:25:26.
void LocalHeader(Bytes& out, const char* name, std::uint32_t crc, std::uint64_t size) {
    PutText(out, "BLZ\x01");
    Put(out, std::strlen(name), 2);
    out.push_back(0x20);
    Put(out, 0x5A8C6B2Du, 4);
    // The high four bits give the bytes per size field, here 8 (0x80); bit 0 stays clear, so no
    // encryption header follows.
    out.push_back(8 << 4);
    out.push_back(0);
    out.push_back(0);  // method: stored
    out.push_back(0);
    Put(out, crc, 4);
    Put(out, size, 8);
    Put(out, size, 8);
    PutText(out, name);
}

std::uint32_t Crc32(const char* text) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char* p = text; *p != 0; ++p) {
        crc ^= static_cast<std::uint8_t>(*p);
        // The subtraction yields all ones when the low bit is set and zero otherwise, applying the
        // polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

bool WriteSparseFile(const std::string& path, const std::vector<SparsePiece>& pieces) {
#if defined(_WIN32)
    // Under wine the gaps become holes in the Unix file; on NTFS they would need the sparse flag.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (const SparsePiece& piece : pieces) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(piece.offset);
        DWORD written = 0;
        ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
             WriteFile(file, piece.bytes.data(), static_cast<DWORD>(piece.bytes.size()), &written,
                       nullptr) &&
             written == piece.bytes.size();
    }
    CloseHandle(file);
#else
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0) return false;
    bool ok = true;
    // Once one piece fails, ok short-circuits the remaining writes, but the loop still ends at the
    // close.
    for (const SparsePiece& piece : pieces) {
        ok = ok &&
             pwrite(file, piece.bytes.data(), piece.bytes.size(),
                    static_cast<off_t>(piece.offset)) == static_cast<ssize_t>(piece.bytes.size());
    }
    close(file);
#endif
    return ok;
}

std::uint64_t WriteLargeSparseArchive(const std::string& path) {
    Bytes head;
    PutText(head, "ALZ\x01");
    Put(head, 0x0A, 4);
    LocalHeader(head, LARGE_FIRST_NAME, 0, LARGE_FIRST_SIZE);  // never extracted
    Bytes tail;
    LocalHeader(tail, LARGE_SECOND_NAME, Crc32(LARGE_SECOND_TEXT), std::strlen(LARGE_SECOND_TEXT));
    PutText(tail, LARGE_SECOND_TEXT);
    PutText(tail, "CLZ\x02");
    // With a 51-byte head this is 51 + 4294967312 = 4294967363.
    const std::uint64_t tailAt = head.size() + LARGE_FIRST_SIZE;
    if (!WriteSparseFile(path, {{0, std::string(head.begin(), head.end())},
                                {tailAt, std::string(tail.begin(), tail.end())}})) {
        return 0;
    }
    return tailAt + tail.size();
}

// An archive whose second entry lies past 4 GiB: a stored entry of 4 GiB + 16 zero bytes left
// as a hole in a sparse file, then a small text entry. It costs no disk, and every offset
// and size of the second entry needs its high 32 bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint64_t LARGE_FIRST_SIZE = 0x100000010ull;
constexpr char LARGE_FIRST_NAME[] = "hole.bin";
constexpr char LARGE_SECOND_NAME[] = "past4g.txt";
constexpr char LARGE_SECOND_TEXT[] = "read from past the 4 GiB mark";

// Writes the archive to path (which must not exist); returns its size, or 0 on failure.
std::uint64_t WriteLargeSparseArchive(const std::string& path);

// Writes a new file of the given pieces, each at its offset, with holes between them.
struct SparsePiece {
    std::uint64_t offset;
    std::string bytes;
};
bool WriteSparseFile(const std::string& path, const std::vector<SparsePiece>& pieces);

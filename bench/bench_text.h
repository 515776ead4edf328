// Benchmark input that compresses like real text: words from a small vocabulary, numbers and
// the odd binary byte, different for every seed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Steps a 32-bit linear congruential generator once per token and appends tokens until the size is
// reached, so the same size and seed give the same bytes on every run.
inline std::vector<std::uint8_t> BenchText(std::size_t size, std::uint32_t seed) {
    static const char* const WORDS[] = {"the ",    "archive ", "of ",   "volumes ", "entry ",
                                        "and ",    "block ",   "data ", "header\n", "quill ",
                                        "window ", "mark ",    "sort ", "cipher ",  "stream\n"};
    std::vector<std::uint8_t> out;
    out.reserve(size + 16);
    std::uint32_t state = seed;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat in short cycles, so the upper 16 choose the
        // token.
        const std::uint32_t pick = state >> 16;
        if (pick % 11 == 0) {
            char number[16];
            const int n = std::snprintf(number, sizeof number, "%u ", pick % 100000);
            out.insert(out.end(), number, number + n);
        } else if (pick % 97 == 0) {
            out.push_back(static_cast<std::uint8_t>(state >> 24));
        } else {
            const char* word = WORDS[pick % (sizeof WORDS / sizeof WORDS[0])];
            while (*word)
                out.push_back(static_cast<std::uint8_t>(*word++));
        }
    }
    // The last token can overshoot by up to seven bytes, which the reserve covers; this cuts it,
    // even mid-word.
    out.resize(size);
    return out;
}

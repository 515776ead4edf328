// The decoder's public headers beside a library that takes its result names as macros: curses
// defines OK and ERR, and a program that draws with it and decodes with us must build, with
// both meanings intact. This file is that program; that it compiles is most of the test.
#include <gtest/gtest.h>

#define OK 0
#define ERR (-1)

#include "dlz.h"
#include "dlz_blocks.h"

namespace {

TEST(DlzNames, LiveBesideMacrosOfTheSameName) {
    // The macro is still the caller's after the headers.
    static_assert(OK == 0 && ERR == -1, "the caller's macros survive the decoder's headers");
    // dlz::OK cannot be spelt while the macro is in force; the codes still compare by value.
    DlzStream stream{};
    EXPECT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::Result(OK));
    EXPECT_EQ(DlzDecompress(nullptr), dlz::PARAM_ERROR);
    EXPECT_EQ(DlzDecompressEnd(&stream), dlz::Result(OK));
    EXPECT_EQ(dlz::END_OF_STREAM, 4);
}

}  // namespace

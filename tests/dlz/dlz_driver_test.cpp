// The stream operations around the block decoder: argument checks, the calling order, failing
// allocation hooks, output room of zero, and the 64-bit totals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "dlz_convert.h"
#include "dlz_decoder.h"
#include "dlz_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Compressed once, on first use, and kept for the whole run, so the `data()` pointers that the
// tests put into `inputNext` stay valid between calls and tests.
const Bytes& TextStream() {
    static const Bytes stream = testsupport::CompressDlz(Bytes(5000, 'q'));
    return stream;
}

// Allocates through malloc, failing the call numbered failAt (0-based) once, and counts blocks
// still held.
struct HookLog {
    int calls = 0;
    // -1 matches no call number, since `calls` counts up from 0, so by default no allocation
    // fails.
    int failAt = -1;
    int held = 0;
};

void* CountingAlloc(void* context, std::int32_t count, std::int32_t size) {
    auto* log = static_cast<HookLog*>(context);
    // The number is taken before the increment, and a failed call uses one up too. With `failAt` =
    // 1, call 0 succeeds, call 1 fails and the repeat, call 2, succeeds.
    if (log->calls++ == log->failAt) return nullptr;
    ++log->held;
    return std::malloc(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
}

void CountingFree(void* context, void* pointer) {
    --static_cast<HookLog*>(context)->held;
    std::free(pointer);
}

TEST(DecompressInit, RejectsBadArguments) {
    DlzStream stream{};
    EXPECT_EQ(DlzDecompressInit(nullptr, 0, 0), dlz::PARAM_ERROR);
    EXPECT_EQ(DlzDecompressInit(&stream, 5, 0), dlz::PARAM_ERROR);
    EXPECT_EQ(DlzDecompressInit(&stream, -1, 0), dlz::PARAM_ERROR);
    EXPECT_EQ(DlzDecompressInit(&stream, 0, 2), dlz::PARAM_ERROR);
    EXPECT_EQ(DlzDecompressInit(&stream, 0, -1), dlz::PARAM_ERROR);
    // The rejected calls must leave no decoder behind that somebody would have to free.
    EXPECT_EQ(stream.decoder, nullptr);
    // Both arguments at their upper ends, 4 and 1, are still accepted.
    EXPECT_EQ(DlzDecompressInit(&stream, 4, 1), dlz::OK);
    EXPECT_EQ(DlzDecompressEnd(&stream), dlz::OK);
}

TEST(DecompressInit, FailingHookGivesMemErrorAndNoDecoder) {
    HookLog log;
    log.failAt = 0;
    DlzStream stream{};
    stream.allocHook = CountingAlloc;
    stream.hookContext = &log;
    EXPECT_EQ(DlzDecompressInit(&stream, 1, 0), dlz::MEM_ERROR);
    EXPECT_EQ(stream.decoder, nullptr);
    // The hook the caller left null is filled in even though the initialisation fails.
    EXPECT_EQ(stream.freeHook, &DlzDefaultFree);
}

TEST(DecompressInit, DefaultHooksFillTheGaps) {
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    EXPECT_EQ(stream.allocHook, &DlzDefaultAlloc);
    EXPECT_EQ(stream.freeHook, &DlzDefaultFree);
    EXPECT_EQ(stream.decoder->state, dlz::START);
    DlzDecompressEnd(&stream);
}

// The default hook gives count x size bytes or nothing; on a 32-bit target a product beyond
// size_t must not wrap into a small block.
TEST(DefaultAlloc, GivesTheWholeProductOrNothing) {
    // A negative count or size must be refused before conversion to `size_t`, where it would
    // become a huge number.
    EXPECT_EQ(DlzDefaultAlloc(nullptr, -1, 1), nullptr);
    EXPECT_EQ(DlzDefaultAlloc(nullptr, 1, -1), nullptr);
    void* block = DlzDefaultAlloc(nullptr, 1000, 3);
    ASSERT_NE(block, nullptr);
    // Touches all 3000 bytes, so that a memory checker can notice a block that is too short.
    std::memset(block, 0x5A, 3000);
    DlzDefaultFree(nullptr, block);
    if (sizeof(std::size_t) > 4) GTEST_SKIP() << "no product of two int32 counts wraps here";
    // 65536 x 65537 is 2^32 + 65536, which wraps to 65536 in 32 bits. The product below wraps to
    // just 1.
    EXPECT_EQ(DlzDefaultAlloc(nullptr, 65536, 65537), nullptr);
    EXPECT_EQ(DlzDefaultAlloc(nullptr, INT32_MAX, INT32_MAX), nullptr);
}

TEST(Decompress, LinkArrayFailureIsRetried) {
    HookLog log;
    log.failAt = 1;  // the decoder succeeds, the link array fails once
    DlzStream stream{};
    stream.allocHook = CountingAlloc;
    stream.freeHook = CountingFree;
    stream.hookContext = &log;
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    Bytes out(10000);
    stream.inputNext = TextStream().data();
    stream.inputLeft = static_cast<std::uint32_t>(TextStream().size());
    stream.outputNext = out.data();
    stream.outputLeft = static_cast<std::uint32_t>(out.size());
    // Allocation 1 fails here. The state and the input must stay as they were, because the next
    // call repeats the work with the same record and nothing reset.
    EXPECT_EQ(DlzDecompress(&stream), dlz::MEM_ERROR);
    EXPECT_EQ(stream.decoder->state, dlz::START);
    EXPECT_EQ(stream.inputLeft, TextStream().size());
    EXPECT_EQ(DlzDecompress(&stream), dlz::END_OF_STREAM);
    EXPECT_EQ(stream.outputTotalLow, 5000u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5000), Bytes(5000, 'q'));
    // The decoder and the link array are both still held after the end of the stream; only
    // `DlzDecompressEnd` gives them back.
    EXPECT_EQ(log.held, 2);
    EXPECT_EQ(DlzDecompressEnd(&stream), dlz::OK);
    EXPECT_EQ(log.held, 0);
}

TEST(Decompress, FirstCallWithoutInputAllocatesAndWaitsAtFirstMark) {
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    std::uint8_t room[4];
    stream.outputNext = room;
    stream.outputLeft = sizeof(room);
    // Having no input is not an error. The link array is allocated before the first byte is
    // needed, and the decoder then waits for that byte.
    EXPECT_EQ(DlzDecompress(&stream), dlz::OK);
    EXPECT_EQ(stream.decoder->state, dlz::MARK_1);
    EXPECT_NE(stream.decoder->links, nullptr);
    DlzDecompressEnd(&stream);
}

TEST(Decompress, CallingOrderAndForeignRecords) {
    DlzStream stream{};
    EXPECT_EQ(DlzDecompress(nullptr), dlz::PARAM_ERROR);
    EXPECT_EQ(DlzDecompress(&stream), dlz::PARAM_ERROR);  // never initialised
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    DlzStream copy = stream;  // same decoder, but it belongs to `stream`
    EXPECT_EQ(DlzDecompress(&copy), dlz::PARAM_ERROR);
    // Ending the copy must not free the decoder, which `stream` goes on to use below.
    EXPECT_EQ(DlzDecompressEnd(&copy), dlz::PARAM_ERROR);

    // Three marks and the end type, then 0x99, which lies beyond the stream and must stay untaken.
    const Bytes endOnly = {0x44, 0x4C, 0x5A, 0x02, 0x99};
    std::uint8_t room[8];
    stream.inputNext = endOnly.data();
    stream.inputLeft = static_cast<std::uint32_t>(endOnly.size());
    stream.outputNext = room;
    stream.outputLeft = sizeof(room);
    EXPECT_EQ(DlzDecompress(&stream), dlz::END_OF_STREAM);
    EXPECT_EQ(stream.outputLeft, sizeof(room));
    EXPECT_EQ(stream.inputLeft, 1u);
    // The stream has ended, so another call is out of order. It must not take the byte that is
    // left.
    EXPECT_EQ(DlzDecompress(&stream), dlz::SEQUENCE_ERROR);
    EXPECT_EQ(stream.decoder->state, dlz::IDLE);
    EXPECT_EQ(stream.inputLeft, 1u);
    EXPECT_EQ(DlzDecompressEnd(&stream), dlz::OK);
    EXPECT_EQ(stream.decoder, nullptr);
    // The first end cleared `decoder`, so a second one is refused instead of freeing the block
    // twice.
    EXPECT_EQ(DlzDecompressEnd(&stream), dlz::PARAM_ERROR);
    EXPECT_EQ(DlzDecompressEnd(nullptr), dlz::PARAM_ERROR);
}

TEST(Decompress, NoRoomInOutputWritesAndTakesNothing) {
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    std::uint8_t room[1];
    stream.inputNext = TextStream().data();
    stream.inputLeft = static_cast<std::uint32_t>(TextStream().size());
    stream.outputNext = room;
    // Room for one of the 5000 bytes stops the decoder in the middle of its output, with the rest
    // of the block still to be written.
    stream.outputLeft = 1;
    ASSERT_EQ(DlzDecompress(&stream), dlz::OK);
    ASSERT_EQ(stream.decoder->state, dlz::OUTPUT);
    const std::uint32_t inputLeft = stream.inputLeft;
    stream.outputLeft = 0;
    EXPECT_EQ(DlzDecompress(&stream), dlz::OK);
    EXPECT_EQ(stream.inputLeft, inputLeft);
    // The one byte comes from the first call; the call without room adds nothing.
    EXPECT_EQ(stream.outputTotalLow, 1u);
    EXPECT_EQ(stream.decoder->state, dlz::OUTPUT);
    DlzDecompressEnd(&stream);
}

TEST(Decompress, TotalsCarryIntoTheirHighHalves) {
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    // Set after the initialisation, 16 bytes short of 2^32, so that even this small stream
    // carries. The output total starts 256 short and ends at 5000 - 256 = 4744.
    stream.inputTotalLow = 0xFFFFFFF0u;
    stream.outputTotalLow = 0xFFFFFF00u;
    Bytes out(5000);
    stream.inputNext = TextStream().data();
    stream.inputLeft = static_cast<std::uint32_t>(TextStream().size());
    stream.outputNext = out.data();
    stream.outputLeft = static_cast<std::uint32_t>(out.size());
    ASSERT_EQ(DlzDecompress(&stream), dlz::END_OF_STREAM);
    EXPECT_EQ(stream.inputTotalHigh, 1u);
    EXPECT_EQ(stream.inputTotalLow, 0xFFFFFFF0u + static_cast<std::uint32_t>(TextStream().size()));
    EXPECT_EQ(stream.outputTotalHigh, 1u);
    EXPECT_EQ(stream.outputTotalLow, 0xFFFFFF00u + 5000u);
    DlzDecompressEnd(&stream);
}

// A death test forks; GoogleTest has none where there is no fork (WebAssembly under node).
#if GTEST_HAS_DEATH_TEST
TEST(Decompress, StateOutsideTheTableEndsTheProcess) {
    DlzStream stream{};
    ASSERT_EQ(DlzDecompressInit(&stream, 0, 0), dlz::OK);
    // Written straight into the decoder to reach the branch for a state that has no entry.
    stream.decoder->state = 12;
    EXPECT_EXIT(DlzDecompress(&stream), ::testing::ExitedWithCode(3),
                "internal error number 4001\\.\n.*1\\.0\\.2, 30-Dec-2001");
    // The call above ran in a child process, so the parent still holds its decoder and has to
    // release it.
    DlzDecompressEnd(&stream);
}
#endif

// The death test above matches the same version text, so the two have to change together.
TEST(Version, IsTheFixedText) {
    EXPECT_STREQ(DlzVersion(), "1.0.2, 30-Dec-2001");
}

}  // namespace

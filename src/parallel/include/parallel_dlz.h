// One block-sorting entry decoded on several threads, for callers that may run threads (quill);
// the plugin keeps the single-threaded DecodeDlz.
#pragma once

#include <cstdint>

#include "speculative_blocks.h"
#include "torvex.h"

// Limits that decide how far decoding runs ahead. The defaults suit real entries; tests and
// the fuzzer make them small to reach every path with small inputs.
struct ParallelDlzTuning {
    std::uint64_t minCompressed = 1u << 20;  // smaller entries take DecodeDlz
    // Input a candidate block must have in hand after its mark before it is decoded, at most.
    // The rule follows the blocks: a quarter more than the longest kept so far, four read steps
    // before the first. A block that takes more goes on as more is read.
    std::uint32_t dispatchAhead = SPECULATIVE_BLOCK_INPUT;
    // The read step, and the input read per block in flight until a block has been kept.
    std::uint32_t readAhead = 128u << 10;
    int blocksPerThread = 2;  // decoded blocks a thread may hold, waiting
};

class ParallelDlzDecoder : public DlzEntryDecoder {
  public:
    // threads: decoding threads; fewer than 2 leaves every entry to DecodeDlz.
    explicit ParallelDlzDecoder(int threads, const ParallelDlzTuning& tuning = {});
    int Decode(CTorvex* reader, ExtractTarget* target, EntryRecord* entry) override;

  private:
    int threads_;
    ParallelDlzTuning tuning_;
};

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
    // Input a speculative block must have in hand before it is decoded: more than the largest
    // block can take, so a block that runs out of input runs out of the entry's.
    std::uint32_t dispatchAhead = SPECULATIVE_BLOCK_INPUT;
    std::uint32_t readAhead = SPECULATIVE_READ_STEP;  // more input per block in flight
    int blocksPerThread = 2;                          // decoded blocks a thread may hold, waiting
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

// quill's own way through stored and deflate entries. The reader inflates through zlib in
// 4096-byte pieces, which is what the host's zlib allows; quill has faster decoders at hand.
// Where the build has ISA-L, a deflate entry streams through igzip's inflate in a small window
// (engine_inflate_stream.h); where it has only libdeflate (WebAssembly), quill reads an entry's
// packed data whole, decodes it in one call and checks it before a byte reaches the sink.
// Whatever does not come out right either way (damaged data, a read that fails, an entry
// beyond the budget) is decoded again from the start by the reader, so messages, exit codes
// and the bytes kept with --keep-broken are the reader's own. Stored entries go in large
// pieces with the reader's contract, so that testing one is bound by reading.
//
// Builds with neither (32-bit x86, the 32-bit Windows build) inflate through the reader.
#pragma once

#include <cstdint>

#include "torvex.h"

// Extracts the reader's current entry into `sink`, with the result and lastError of
// CTorvex::ExtractToSink. Without `mayReread` deflate entries go the reader's way only,
// reading their data once and in order, as a stream must: the faster paths decode an entry
// whole, or read it again from its start to settle a fault the way the reader words it.
int ExtractEntry(CTorvex* reader, ExtractSink* sink, bool mayReread = true);

// The stored path with the reader's contract, in pieces of a megabyte instead of the reader's
// 8192 bytes, for an entry whose packed data lies inside the archive data: the same bytes,
// result and lastError. Only how the bytes are cut for the sink differs, and should a volume
// shrink while it is read, fewer bytes may reach the sink before the failing read.
int CopyStored(CTorvex* reader, ExtractSink* sink);

// The whole-buffer attempt alone, for a deflate entry that is current: true when it decoded
// the entry, checked it and handed it to the sink, with *result and lastError set as the reader
// would set them; false when it wrote nothing and the reader's path must decide.
bool InflateWhole(CTorvex* reader, ExtractSink* sink, int* result);

// The whole-entry path keeps, on each thread that used it, a buffer for the packed and one for
// the decoded bytes, in whole 2 MiB pages, and uses them again for the next entry. What all
// threads keep together stays within one budget, a quarter of the memory and at most 1 GiB,
// whatever the job count: an entry whose buffers do not fit in what is left of it streams
// through the reader. Tests lower the budget to see both paths on small data.
std::uint64_t WholeEntryBudget();
void SetWholeEntryBudgetForTest(std::uint64_t bytes);
// What the entry's buffers take from the budget: UINT64_MAX where there is no such path.
std::uint64_t WholeEntryCost(const EntryRecord& entry);
// What the threads' buffers hold at the moment.
std::uint64_t WholeEntryHeld();

// Whether the entry's packed data can all be read from the volumes, from `from` (an archive-data
// position; the bytes before it count as read) to its end. A block-sorting stream whose input
// ran out fails with "decompress failed", the decoder's view; this tells a stream cut off by
// the end of the data, a missing volume or a failing read from one that does not decode. It
// reads through a reader of its own that reports no check: the extraction made its reports.
bool PackedDataReadable(const CTorvex& owner, const EntryRecord& entry, std::uint64_t from);

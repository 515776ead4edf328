// The streaming deflate path (engine_inflate_stream.cpp, where ISA-L is at hand) and what it
// shares with the rest of quill's extraction.
#pragma once

#include "torvex.h"

// Whether the entry's packed data lies wholly inside the archive data.
bool PackedDataPresent(const CTorvex& reader, const EntryRecord& entry);

// Decodes the current deflate entry through igzip into the sink: true when it decided the
// entry, with *result and lastError as the reader would leave them (a fault or a CRC that does
// not match is settled by the reader, decoding again); false when it wrote nothing and the
// reader's path must decide (another method, packed data outside the archive data, a password
// that does not fit).
bool InflateStreaming(CTorvex* reader, ExtractSink* sink, int* result);

// Whether this build has the streaming path.
bool InflateStreamingBuilt();

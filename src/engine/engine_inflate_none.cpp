// Builds without ISA-L (32-bit x86, WebAssembly, the 32-bit Windows build): deflate entries
// go the whole-buffer way where there is libdeflate, else through the reader.
#include "engine_inflate_stream.h"

bool InflateStreaming(CTorvex*, ExtractSink*, int*) {
    return false;
}

bool InflateStreamingBuilt() {
    return false;
}

// How the extension asks the system for large pages under a buffer it is about to fill.
#pragma once

#include <cstddef>

// A hint that the whole 2 MB pages inside [data, data + length) may be transparent huge
// pages; memory not yet touched then costs one page fault per 2 MB instead of one per 4 KB.
// Changes nothing that the buffer holds; where the system has no such hint, does nothing.
void HugePagesHint(void* data, std::size_t length);

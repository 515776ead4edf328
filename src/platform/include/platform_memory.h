// Large blocks that a decoder fills soon after taking them (a link array, a window of compressed
// input). Each file holding these two functions holds nothing else, so a program can link its
// own pair in their place; the fuzzers do, to reuse blocks instead of mapping fresh ones on
// every run.
#pragma once

#include <cstddef>

// A block of at least `bytes` bytes, or null. Where the system has transparent 2 MB pages, the
// block's whole 2 MB pages are backed by them: a fresh 4 KB page costs one page fault when first
// touched, several microseconds on a virtual machine, and a block of several megabytes costs
// milliseconds. What is left over, less than 2 MB, is ordinary memory.
void* PlatformAllocLarge(std::size_t bytes);

// Releases a block from PlatformAllocLarge; null is accepted.
void PlatformFreeLarge(void* block);

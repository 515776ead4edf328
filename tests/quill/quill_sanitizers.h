// Whether the tests are built with a sanitizer, whose own memory (shadow, quarantine) would
// count against quill's in the memory checks: gcc says so through __SANITIZE_*, clang through
// __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILL_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILL_UNDER_SANITIZER 1
#endif
#endif

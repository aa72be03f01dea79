#pragma once

// Defined when AddressSanitizer or ThreadSanitizer is built in: they bring their
// own global allocator (which cannot be replaced beside theirs) and their own
// shadow memory, so allocation counts and memory peaks belong to the normal
// build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVP_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QVP_SANITIZER_ALLOCATOR 1
#endif
#endif

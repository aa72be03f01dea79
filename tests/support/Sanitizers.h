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

namespace qvp_test {

// How many times longer a bound that only guards against a call that hangs is
// given under the address and thread sanitizers, whose builds run code several
// times slower (more on two loaded cores).
#ifdef QVP_SANITIZER_ALLOCATOR
constexpr int SANITIZER_SLOWDOWN = 20;
#else
constexpr int SANITIZER_SLOWDOWN = 1;
#endif

}  // namespace qvp_test

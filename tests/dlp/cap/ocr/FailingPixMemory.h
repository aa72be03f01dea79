#pragma once
// Leptonica's image memory made to fail, the way it fails when memory runs out
// or an image passes the library's own size limit: while one lives, every
// image allocation after the first `allowed`, and every one of `largest` bytes
// or more, gives nothing. Allocations are counted either way.

#include <allheaders.h>

#include <cstddef>
#include <cstdlib>

namespace ocr_test {

class FailingPixMemory {
 public:
  static constexpr long ALL = -1;
  static constexpr size_t ANY_SIZE = ~size_t(0);

  explicit FailingPixMemory(long allowed, size_t largest = ANY_SIZE) {
    state().allowed = allowed;
    state().largest = largest;
    state().made = 0;
    state().refused = 0;
    // The library's complaints about each refusal are expected here.
    previousSeverity_ = setMsgSeverity(L_SEVERITY_NONE);
    setPixMemoryManager(&allocate, &release);
  }
  ~FailingPixMemory() {
    setPixMemoryManager(&std::malloc, &std::free);
    setMsgSeverity(previousSeverity_);
  }
  FailingPixMemory(const FailingPixMemory&) = delete;
  FailingPixMemory& operator=(const FailingPixMemory&) = delete;

  // Allocations granted, and refused, so far.
  long made() const { return state().made; }
  long refused() const { return state().refused; }

 private:
  struct State {
    long allowed = ALL;
    size_t largest = ANY_SIZE;
    long made = 0;
    long refused = 0;
  };
  static State& state() {
    static State shared;
    return shared;
  }
  static void* allocate(size_t size) {
    State& s = state();
    if ((s.allowed != ALL && s.made >= s.allowed) || size >= s.largest) {
      ++s.refused;
      return nullptr;
    }
    ++s.made;
    return std::malloc(size);
  }
  static void release(void* memory) { std::free(memory); }

  l_int32 previousSeverity_;
};

}  // namespace ocr_test

#pragma once
// Drives a filter as a chain level drives it: each chunk of the input is offered
// until it is consumed, then finalUpdate runs until it has nothing more. Every call
// must keep to the output buffer, and update to its piece of input; the targets add
// their own checks after each call.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/FilterChainState.h"

namespace qvp_fuzz {

// What a failed update drops: the rest of its chunk, or the rest of the input.
enum class AfterFailure { DROP_CHUNK, DROP_INPUT };

// Offers `bytes` in chunks of the sizes of `chunks`, taken in turn, with `out` as
// the output buffer. `onUpdate(written, before, cursor, state)` runs after each call
// that did not fail, `before` being where the call started.
template <typename OnUpdate>
void offerInput(cf::DataFilter& filter, const std::string& bytes, const std::vector<size_t>& chunks,
                std::vector<char>& out, AfterFailure afterFailure, OnUpdate onUpdate) {
  bool dropped = false;
  size_t next = 0;
  for (size_t offset = 0; offset < bytes.size() && !dropped;) {
    const size_t n = std::min(chunks[next++ % chunks.size()], bytes.size() - offset);
    const char* cursor = bytes.data() + offset;
    const char* end = cursor + n;
    while (cursor < end) {
      cf::FilterChainState state;
      const char* before = cursor;
      const int written = filter.update(cursor, end, out.data(), out.size(), state);
      FUZZ_REQUIRE(written <= static_cast<int>(out.size()));
      FUZZ_REQUIRE(cursor >= before && cursor <= end);
      if (written < 0) {
        dropped = afterFailure == AfterFailure::DROP_INPUT;
        break;
      }
      onUpdate(written, before, cursor, state);
    }
    offset += n;
  }
}

// Runs finalUpdate until it gives nothing more, which must be within `maxCalls`
// calls; `onFinal(written, state)` runs after each call, the last one included.
template <typename OnFinal>
void drainOutput(cf::DataFilter& filter, std::vector<char>& out, int maxCalls, OnFinal onFinal) {
  for (int guard = 0;; ++guard) {
    FUZZ_REQUIRE(guard < maxCalls);
    cf::FilterChainState state;
    const int written = filter.finalUpdate(out.data(), out.size(), state);
    FUZZ_REQUIRE(written <= static_cast<int>(out.size()));
    onFinal(written, state);
    if (written <= 0) break;
  }
}

}  // namespace qvp_fuzz

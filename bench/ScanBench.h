#pragma once

// What the scanning benchmarks share: a threat callback that only counts, the
// pieces the filter chain hands the engine, and prose with findings mixed in.

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "src/dlp/cap/ScanContext.h"

namespace qvp_bench {

// The filter chain hands the engine text in pieces of this size.
constexpr std::size_t SCAN_PIECE_SIZE = 65536;

// Counts the threats in the std::uint64_t given as the scan's user data.
inline bool countThreat(cf::ScanContext&, cf::ThreatType, const char*, const char*, unsigned long, const char*,
                        ActionType, const char*, void* userData, bool, unsigned long long, const cf::ThreatLocation&,
                        const contextual::MatchInfo&) {
  ++*static_cast<std::uint64_t*>(userData);
  return true;
}

// Calls `search(piece, length)` for each piece of `text`, in order.
template <typename Search>
void forEachPiece(const std::string& text, Search search, std::size_t pieceSize = SCAN_PIECE_SIZE) {
  for (std::size_t offset = 0; offset < text.size(); offset += pieceSize) {
    search(text.data() + offset, std::min(pieceSize, text.size() - offset));
  }
}

// Seconds of processor time this thread has used: on a busy machine the time the
// thread waited for its core counts against neither side of a comparison.
inline double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// `count` distinct prefixes of three capital letters for project codes, the
// same on every run.
inline std::vector<std::string> codePrefixes(std::size_t count) {
  std::vector<std::string> prefixes;
  for (std::size_t i = 0; prefixes.size() < count; ++i) {
    std::string prefix;
    for (std::size_t n = i * 7919 + 17, letter = 0; letter < 3; ++letter, n /= 26) {
      prefix += static_cast<char>('A' + n % 26);
    }
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(prefix);
  }
  return prefixes;
}

// `size` bytes of English prose with one of `findings`, in turn, after every
// `spacing` bytes.
inline std::string proseWithFindings(const std::vector<std::string>& findings, std::size_t spacing, std::size_t size) {
  const std::string prose = englishText(size);
  std::string text;
  text.reserve(size + size / 4);
  std::size_t finding = 0;
  for (std::size_t offset = 0; offset < prose.size(); offset += spacing) {
    text.append(prose, offset, spacing);
    text += ' ';
    text += findings[finding++ % findings.size()];
    text += ' ';
  }
  text.resize(size);
  return text;
}

}  // namespace qvp_bench

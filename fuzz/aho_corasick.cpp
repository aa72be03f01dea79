// The multi-pattern matcher: a few patterns and a text from the input, searched
// by the automaton and by a naive scan, which must agree on every result of
// adding the patterns and on every report: its position, and the patterns in it
// (the first added of equal ones, with its tag), longest first.
//
// Input: byte 0 gives the pattern count (1 + its low 3 bits) and, when its top
// bit is set, a length of 4 to 32 KiB (4 KiB times 1 + bits 3 to 5) to which the
// text is repeated, so that the search walks it in pieces; bit 6 holds full rows to
// a few states, as a large automaton has them. Byte 1 is the report at
// which the callback asks to stop (0: never). Then each pattern: a length byte
// (250 and more: 250 plus the next byte, so that too-long patterns occur) and its
// bytes. The rest is the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/detect/AhoCorasick.h"

namespace {

constexpr std::size_t REPEAT_UNIT = 4096;
// Room for the rows of a few states.
constexpr std::size_t FEW_ROWS_BUDGET = 256;

// Reports, flat: report i has counts[i] patterns, following those of the reports before.
struct Reports {
  std::vector<std::size_t> positions;
  std::vector<std::uint32_t> counts;
  std::vector<AC_STRING> patterns;
};

struct Recorder {
  Reports reports;
  std::size_t stopAtReport;
};

int record(AC_MATCH* match, void* param) {
  Recorder* recorder = static_cast<Recorder*>(param);
  recorder->reports.positions.push_back(match->position);
  recorder->reports.counts.push_back(match->count);
  recorder->reports.patterns.insert(recorder->reports.patterns.end(), match->patterns, match->patterns + match->count);
  return recorder->reports.positions.size() == recorder->stopAtReport ? 1 : 0;
}

bool samePattern(const AC_STRING& left, const AC_STRING& right) {
  return left.data == right.data && left.length == right.length && left.tag == right.tag;
}

// The result of adding patterns[index] after the ones before it.
int expectedAddResult(const std::vector<std::string>& patterns, std::size_t index) {
  const std::string& pattern = patterns[index];
  if (pattern.empty()) return AC_EMPTY;
  if (pattern.size() > AC_PATTERN_MAX_LENGTH) return AC_TOO_LONG;
  for (std::size_t i = 0; i < index; ++i) {
    if (patterns[i] == pattern) return AC_DUPLICATE;
  }
  return AC_ADDED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t patternCount = 1 + (data[0] & 7);
  const std::size_t repeatedLength = (data[0] & 0x80) ? REPEAT_UNIT * (1 + ((data[0] >> 3) & 7)) : 0;
  const std::size_t stopAtReport = data[1];
  std::size_t at = 2;
  std::vector<std::string> patterns;
  for (std::size_t i = 0; i < patternCount && at < size; ++i) {
    std::size_t length = data[at++];
    if (length >= 250 && at < size) length = 250 + data[at++];
    length = std::min(length, size - at);
    patterns.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  std::string text(reinterpret_cast<const char*>(data + at), size - at);
  if (!text.empty() && text.size() < repeatedLength) {
    const std::string unit = text;
    while (text.size() < repeatedLength) text += unit;
    text.resize(repeatedLength);
  }

  ac_automata_set_rows_budget_for_testing((data[0] & 0x40) ? FEW_ROWS_BUDGET : 0);
  AC_AUTOMATA automaton;
  ac_automata_init(&automaton, record);
  // Each pattern as added, tagged with its index.
  std::vector<AC_STRING> added;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    AC_STRING pattern{reinterpret_cast<const unsigned char*>(patterns[i].data()),
                      static_cast<std::uint32_t>(patterns[i].size()), reinterpret_cast<void*>(i)};
    added.push_back(pattern);
    FUZZ_REQUIRE(ac_automata_add_string(&automaton, &pattern) == expectedAddResult(patterns, i));
  }
  AC_TEXT searched{reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::uint32_t>(text.size())};
  Recorder recorder{{}, stopAtReport};
  ac_automata_search(&automaton, &searched, &recorder);
  FUZZ_REQUIRE(recorder.reports.positions.empty());  // still open

  ac_automata_locate_failure(&automaton);
  ac_automata_search(&automaton, &searched, &recorder);
  ac_automata_release(&automaton);

  // The accepted patterns, longest first.
  std::vector<std::size_t> accepted;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (expectedAddResult(patterns, i) == AC_ADDED) accepted.push_back(i);
  }
  std::stable_sort(accepted.begin(), accepted.end(), [&patterns](std::size_t left, std::size_t right) {
    return patterns[left].size() > patterns[right].size();
  });
  Reports expected;
  for (std::size_t end = 1; end <= text.size(); ++end) {
    if (stopAtReport != 0 && expected.positions.size() == stopAtReport) break;
    std::uint32_t count = 0;
    for (std::size_t i : accepted) {
      const std::size_t length = patterns[i].size();
      if (length <= end && text.compare(end - length, length, patterns[i]) == 0) {
        expected.patterns.push_back(added[i]);
        ++count;
      }
    }
    if (count == 0) continue;
    expected.positions.push_back(end);
    expected.counts.push_back(count);
  }

  FUZZ_REQUIRE(recorder.reports.positions == expected.positions);
  FUZZ_REQUIRE(recorder.reports.counts == expected.counts);
  FUZZ_REQUIRE(recorder.reports.patterns.size() == expected.patterns.size());
  for (std::size_t i = 0; i < expected.patterns.size(); ++i) {
    FUZZ_REQUIRE(samePattern(recorder.reports.patterns[i], expected.patterns[i]));
  }
  return 0;
}

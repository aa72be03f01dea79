#include "src/dlp/cap/detect/NearDigitKeywords.h"

#include <algorithm>
#include <iterator>

namespace cf {

namespace {

constexpr std::size_t LONGEST_KEYWORD = 3;

struct Collector {
  std::vector<NearDigitKeywords::Hit>* hits;
  // Where the searched stretch starts in the whole text.
  std::size_t offset;
};

int collect(AC_MATCH* match, void* param) {
  auto* collector = static_cast<Collector*>(param);
  collector->hits->push_back({match->patterns, collector->offset + match->position, match->count});
  return 0;
}

bool isDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

NearDigitKeywords::NearDigitKeywords() {
  for (AC_AUTOMATA& automaton : automatons_) ac_automata_init(&automaton, &collect);
}

NearDigitKeywords::~NearDigitKeywords() {
  for (AC_AUTOMATA& automaton : automatons_) ac_automata_release(&automaton);
}

bool NearDigitKeywords::groupFor(std::size_t reach, std::size_t& group) {
  for (group = 0; group < GROUP_COUNT; ++group) {
    if (reach <= REACHES[group]) return true;
  }
  return false;
}

int NearDigitKeywords::add(std::size_t group, const AC_STRING* pattern) {
  return ac_automata_add_string(&automatons_[group], pattern);
}

void NearDigitKeywords::freeze() {
  for (AC_AUTOMATA& automaton : automatons_) ac_automata_locate_failure(&automaton);
}

void NearDigitKeywords::clear() {
  for (AC_AUTOMATA& automaton : automatons_) {
    ac_automata_release(&automaton);
    ac_automata_init(&automaton, &collect);
  }
}

namespace {

// The hits of one automaton in the stretches around the digits of `text`.
void findNearDigits(const AC_AUTOMATA& automaton, std::size_t reach, const unsigned char* text, std::size_t length,
                    std::vector<NearDigitKeywords::Hit>& hits) {
  if (automaton.patternCount == 0) return;
  Collector collector{&hits, 0};
  // A keyword within reach of the digit at d lies inside [d - margin, d + margin]:
  // stretches of that size around the digits, joined where they would overlap, so
  // that every such keyword lies wholly inside one stretch and is found once.
  const std::size_t margin = reach + LONGEST_KEYWORD;
  std::size_t at = 0;
  while (at < length) {
    const unsigned char* digit = std::find_if(text + at, text + length, isDigit);
    if (digit == text + length) break;
    const std::size_t first = static_cast<std::size_t>(digit - text);
    std::size_t last = first;
    for (std::size_t i = first + 1; i < length && i <= last + 2 * margin; ++i) {
      if (isDigit(text[i])) last = i;
    }
    // The stretch before ended more than a margin before this digit.
    const std::size_t start = first > margin ? first - margin : 0;
    const std::size_t end = std::min(length, last + margin + 1);
    collector.offset = start;
    const AC_TEXT stretch{text + start, static_cast<std::uint32_t>(end - start)};
    ac_automata_search(&automaton, &stretch, &collector);
    at = end;
  }
}

}  // namespace

void NearDigitKeywords::find(const unsigned char* text, std::size_t length, HeldHits& held) const {
  std::vector<Hit> groupHits;
  for (std::size_t group = 0; group < GROUP_COUNT; ++group) {
    groupHits.clear();
    findNearDigits(automatons_[group], REACHES[group], text, length, groupHits);
    if (groupHits.empty()) continue;
    if (held.hits.empty()) {
      held.hits.swap(groupHits);
      continue;
    }
    // Both lists in text order into one; where both end keywords at one position,
    // their patterns join, longest first.
    std::vector<Hit> joined;
    joined.reserve(held.hits.size() + groupHits.size());
    auto left = held.hits.begin();
    auto right = groupHits.begin();
    while (left != held.hits.end() || right != groupHits.end()) {
      if (right == groupHits.end() || (left != held.hits.end() && left->position < right->position)) {
        joined.push_back(*left++);
      } else if (left == held.hits.end() || right->position < left->position) {
        joined.push_back(*right++);
      } else {
        std::vector<AC_STRING>& patterns = held.joinedPatterns.emplace_back();
        joinPatternsLongestFirst(left->patterns, left->count, right->patterns, right->count,
                                 std::back_inserter(patterns));
        joined.push_back({patterns.data(), left->position, static_cast<std::uint32_t>(patterns.size())});
        ++left;
        ++right;
      }
    }
    held.hits.swap(joined);
  }
}

}  // namespace cf

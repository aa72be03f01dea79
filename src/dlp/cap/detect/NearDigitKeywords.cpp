#include "src/dlp/cap/detect/NearDigitKeywords.h"

#include <algorithm>
#include <iterator>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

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

// A keyword of a group lies within this many bytes of its digit.
std::size_t marginOf(std::size_t group) { return NearDigitKeywords::REACHES[group] + LONGEST_KEYWORD; }

// The digits of one group's stretch so far.
struct OpenStretch {
  bool open = false;
  std::size_t firstDigit = 0;
  std::size_t lastDigit = 0;
};

}  // namespace

void NearDigitKeywords::find(const unsigned char* text, std::size_t length, HeldHits& held) const {
  std::vector<Hit> groupHits[GROUP_COUNT];
  // Each group searches the stretches of the text that hold digits with its
  // margin around them. Stretches around digits less than two margins apart are
  // one, so that every keyword within its reach of a digit lies wholly inside one
  // stretch and is found once. The text is read for digits once for all groups.
  OpenStretch stretches[GROUP_COUNT];
  const auto searchStretch = [&](std::size_t group) {
    const std::size_t margin = marginOf(group);
    const OpenStretch& stretch = stretches[group];
    const std::size_t start = stretch.firstDigit > margin ? stretch.firstDigit - margin : 0;
    const std::size_t end = std::min(length, stretch.lastDigit + margin + 1);
    Collector collector{&groupHits[group], start};
    const AC_TEXT searched{text + start, static_cast<std::uint32_t>(end - start)};
    ac_automata_search(&automatons_[group], &searched, &collector);
  };
  const unsigned char* const textEnd = text + length;
  for (const unsigned char* digit = dlp::findDigit(text, textEnd); digit != textEnd;
       digit = dlp::findDigit(digit + 1, textEnd)) {
    const std::size_t at = static_cast<std::size_t>(digit - text);
    for (std::size_t group = 0; group < GROUP_COUNT; ++group) {
      if (automatons_[group].patternCount == 0) continue;
      OpenStretch& stretch = stretches[group];
      if (stretch.open && at <= stretch.lastDigit + 2 * marginOf(group)) {
        stretch.lastDigit = at;
        continue;
      }
      if (stretch.open) searchStretch(group);
      stretch = {true, at, at};
    }
  }
  for (std::size_t group = 0; group < GROUP_COUNT; ++group) {
    if (stretches[group].open) searchStretch(group);
  }
  for (std::vector<Hit>& hits : groupHits) {
    if (hits.empty()) continue;
    if (held.hits.empty()) {
      held.hits.swap(hits);
      continue;
    }
    // Both lists in text order into one; where both end keywords at one position,
    // their patterns join, longest first.
    std::vector<Hit> joined;
    joined.reserve(held.hits.size() + hits.size());
    auto left = held.hits.begin();
    auto right = hits.begin();
    while (left != held.hits.end() || right != hits.end()) {
      if (right == hits.end() || (left != held.hits.end() && left->position < right->position)) {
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

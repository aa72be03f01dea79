#include "src/dlp/cap/detect/NearDigitKeywords.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "src/dlp/cap/detect/DlpValidatorSupport.h"

namespace cf {

namespace {

constexpr std::size_t LONGEST_KEYWORD = 3;

// The stretches of a group are joined into texts of about this size at most, so
// that the copies stay small whatever the size of the text searched; a stretch
// this long is searched where it lies.
constexpr std::size_t JOINED_TEXT_BYTES = 64u << 10;

// Where one stretch of the text lies in the text searched.
struct Placed {
  std::size_t searchedStart;
  std::size_t textStart;
};

struct Collector {
  std::vector<NearDigitKeywords::Hit>* hits;
  // The stretches in the searched text, in order; `current` is the one the
  // latest hit lay in.
  const Placed* stretches;
  std::size_t count;
  std::size_t current;
};

int collect(AC_MATCH* match, void* param) {
  auto* collector = static_cast<Collector*>(param);
  // Hits come in order; a hit ends after its stretch's first byte.
  std::size_t& current = collector->current;
  while (current + 1 < collector->count && collector->stretches[current + 1].searchedStart < match->position) {
    ++current;
  }
  const Placed& stretch = collector->stretches[current];
  collector->hits->push_back(
      {match->patterns, stretch.textStart + (match->position - stretch.searchedStart), match->count});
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
  const int code = ac_automata_add_string(&automatons_[group], pattern);
  if (code == AC_ADDED) {
    for (std::uint32_t i = 0; i < pattern->length; ++i) usedBytes_[group].set(pattern->data[i]);
  }
  return code;
}

void NearDigitKeywords::freeze() {
  for (std::size_t group = 0; group < GROUP_COUNT; ++group) {
    if (automatons_[group].open == 0) continue;
    ac_automata_locate_failure(&automatons_[group]);
    separators_[group] = NO_SEPARATOR;
    for (int byte = 0; byte < 256; ++byte) {
      if (!usedBytes_[group].test(static_cast<std::size_t>(byte))) {
        separators_[group] = byte;
        break;
      }
    }
  }
}

void NearDigitKeywords::clear() {
  for (std::size_t group = 0; group < GROUP_COUNT; ++group) {
    ac_automata_release(&automatons_[group]);
    ac_automata_init(&automatons_[group], &collect);
    usedBytes_[group].reset();
    separators_[group] = NO_SEPARATOR;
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
  //
  // A group's stretches are a few dozen bytes each, too short for the automaton
  // to walk parts of one side by side, so they are copied into one text with a
  // byte that no keyword of the group holds between them: that byte leads every
  // state back to the root, so the hits are those of each stretch searched alone,
  // and the automaton walks the joined text side by side.
  OpenStretch stretches[GROUP_COUNT];
  std::string joined[GROUP_COUNT];
  std::vector<Placed> placed[GROUP_COUNT];
  const auto searchJoined = [&](std::size_t group) {
    if (placed[group].empty()) return;
    Collector collector{&groupHits[group], placed[group].data(), placed[group].size(), 0};
    const AC_TEXT searched{reinterpret_cast<const unsigned char*>(joined[group].data()),
                           static_cast<std::uint32_t>(joined[group].size())};
    ac_automata_search(&automatons_[group], &searched, &collector);
    joined[group].clear();
    placed[group].clear();
  };
  const auto searchStretch = [&](std::size_t group) {
    const std::size_t margin = marginOf(group);
    const OpenStretch& stretch = stretches[group];
    const std::size_t start = stretch.firstDigit > margin ? stretch.firstDigit - margin : 0;
    const std::size_t end = std::min(length, stretch.lastDigit + margin + 1);
    // A stretch long enough to be walked side by side on its own is searched in
    // place, after the stretches joined before it.
    if (separators_[group] == NO_SEPARATOR || end - start >= JOINED_TEXT_BYTES) {
      searchJoined(group);
      const Placed alone{0, start};
      Collector collector{&groupHits[group], &alone, 1, 0};
      const AC_TEXT searched{text + start, static_cast<std::uint32_t>(end - start)};
      ac_automata_search(&automatons_[group], &searched, &collector);
      return;
    }
    std::string& into = joined[group];
    if (!into.empty()) into.push_back(static_cast<char>(separators_[group]));
    placed[group].push_back({into.size(), start});
    into.append(reinterpret_cast<const char*>(text) + start, end - start);
    if (into.size() >= JOINED_TEXT_BYTES) searchJoined(group);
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
    searchJoined(group);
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

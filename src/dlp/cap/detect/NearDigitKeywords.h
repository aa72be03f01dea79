#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <vector>

#include "src/dlp/cap/detect/AhoCorasick.h"
#include "src/util/NonCopyable.h"

namespace cf {

// Short keywords whose checks never report without a digit close by: an IBAN
// country code before its check digits, a state code before its ZIP code, a
// passport type code before its number, a post town after its postcode. In
// running text such a keyword of two or three bytes ends at every third byte or
// so, inside ordinary words. These keywords live in an automaton of their own,
// which is run only over the stretches of a text around its digits; their hits
// are then handed to the checks in the order a single automaton would give.
// Keywords are grouped by how far their digit may be, each group an automaton
// with stretches of its own width.
// The patterns of two hits that end at one position joined into one list at
// `output`, longest first, as one automaton would have listed them.
template <typename Output>
void joinPatternsLongestFirst(const AC_STRING* first, std::uint32_t firstCount, const AC_STRING* second,
                              std::uint32_t secondCount, Output output) {
  std::merge(first, first + firstCount, second, second + secondCount, output,
             [](const AC_STRING& left, const AC_STRING& right) { return left.length > right.length; });
}

class NearDigitKeywords : qvp::NonCopyable {
 public:
  // The reaches the keywords are grouped by: a check of a keyword of the group
  // reports only when a digit lies within this many bytes before the keyword's
  // first byte or after its last. Check digits right after a country code, a
  // passport number within 14 bytes of its type code, a Polish postal code up to
  // 45 bytes after its street word.
  static constexpr std::size_t REACHES[] = {3, 14, 48};
  static constexpr std::size_t GROUP_COUNT = sizeof(REACHES) / sizeof(REACHES[0]);
  static constexpr std::size_t DIGIT_REACH = REACHES[GROUP_COUNT - 1];

  // The patterns ending at one position, as the automaton gives them: longest
  // first.
  struct Hit {
    AC_STRING* patterns;
    std::size_t position;
    std::uint32_t count;
  };

  // The hits of one text, handed out as the main search reaches their positions.
  struct HeldHits {
    std::vector<Hit> hits;
    std::size_t next = 0;
    // Set when a check ended the search.
    bool stopped = false;
    // The patterns of positions where keywords of two groups end.
    std::deque<std::vector<AC_STRING>> joinedPatterns;
  };

  NearDigitKeywords();
  ~NearDigitKeywords();

  // The group of a keyword whose checks need a digit within `reach` bytes; false
  // when no group reaches that far.
  static bool groupFor(std::size_t reach, std::size_t& group);

  // As ac_automata_add_string, into `group`.
  int add(std::size_t group, const AC_STRING* pattern);
  void freeze();
  // Drops every keyword and opens the automatons again.
  void clear();

  // Every hit of every group that lies within the group's reach of a digit of
  // `text`, in text order.
  void find(const unsigned char* text, std::size_t length, HeldHits& held) const;

 private:
  AC_AUTOMATA automatons_[GROUP_COUNT];
  // The bytes the keywords of each group use, and a byte that none of them uses
  // (NO_SEPARATOR when they use all 256): the stretches of a text are searched
  // as one text with this byte between them, which no keyword can match across.
  static constexpr int NO_SEPARATOR = -1;
  std::bitset<256> usedBytes_[GROUP_COUNT];
  int separators_[GROUP_COUNT] = {NO_SEPARATOR, NO_SEPARATOR, NO_SEPARATOR};
};

}  // namespace cf

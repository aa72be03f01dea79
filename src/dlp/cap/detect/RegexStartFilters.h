#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cf {

class RegexStartFilter;

// The start filters of many expressions run over a text in one pass: for each,
// the first place where a match of its expression may begin. An expression whose
// filter passes nowhere needs no search at all, and one whose filter passes late
// needs none before that place, so a registry of hundreds of expressions reads
// ordinary text about once instead of once per expression. Nothing changes it
// after it is made, so any number of threads may use one.
class RegexStartFilters {
 public:
  // `filters` in the order the places are wanted; null entries have no filter
  // (their places are always 0). The filters must outlive this.
  explicit RegexStartFilters(const std::vector<const RegexStartFilter*>& filters);

  // The first place of each filter (RegexStartFilter::next from 0) in `text`,
  // `length` for a filter that passes nowhere; 0 for an entry without a filter.
  std::vector<std::size_t> firstPlaces(const unsigned char* text, std::size_t length) const;

 private:
  struct Watch {
    std::uint32_t filter;
    std::uint32_t anchorPosition;
  };

  std::vector<const RegexStartFilter*> filters_;
  // The filters whose tested-first set holds each byte value.
  std::vector<Watch> byAnchorByte_[256];
};

}  // namespace cf

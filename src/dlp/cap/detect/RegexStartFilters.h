#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace cf {

class RegexStartFilter;

// The first place in a text where a match of each of many expressions may begin,
// from their start filters. An expression whose filter passes nowhere needs no
// search at all, and one whose filter passes late needs none before that place.
// Few filters each look for their first place alone, testing two of their sets
// sixteen places at a time; many run over the text in one pass, which passes
// over bytes that begin no filter's test a block at a time and whose cost grows
// little with the number of filters. Both ways give the same places. Nothing
// changes it after it is made, so any number of threads may use one.
class RegexStartFilters {
 public:
  // From this many filters on, the one pass is the faster way; below it, the
  // filters alone cost less than the pass's look at each byte some filter tests
  // first. The two cost the same at about 25 filters over lower-case prose and
  // about 45 over prose with many capitals.
  static constexpr std::size_t ONE_PASS_FROM = 32;

  // `filters` in the order the places are wanted; null entries have no filter
  // (their places are always 0). The filters must outlive this.
  explicit RegexStartFilters(const std::vector<const RegexStartFilter*>& filters);
  ~RegexStartFilters();

  // The first place of each filter (RegexStartFilter::next from 0) in `text`,
  // `length` for a filter that passes nowhere; 0 for an entry without a filter.
  // Found the faster way for the number of filters.
  std::vector<std::size_t> firstPlaces(const unsigned char* text, std::size_t length) const;

  // The same places, each filter looking alone, or all in one pass.
  std::vector<std::size_t> firstPlacesEachAlone(const unsigned char* text, std::size_t length) const;
  std::vector<std::size_t> firstPlacesInOnePass(const unsigned char* text, std::size_t length) const;

 private:
  struct Watch {
    std::uint32_t filter;
    std::uint32_t anchorPosition;
  };

  std::vector<const RegexStartFilter*> filters_;
  std::size_t filterCount_ = 0;
  // The filters whose tested-first set holds each byte value.
  std::vector<Watch> byAnchorByte_[256];
  // Every byte that is some filter's tested-first byte, or a few more; null
  // without filters.
  std::unique_ptr<const RegexStartFilter> anchorCover_;
};

// Which way RegexStartFilters::firstPlaces finds its places: by the number of
// filters (the default), or always one way, so that tests and benchmarks can
// compare the two over the same registry.
enum class StartPlacesWay { BY_COUNT, EACH_ALONE, ONE_PASS };
void setStartPlacesWayForTesting(StartPlacesWay way);

}  // namespace cf

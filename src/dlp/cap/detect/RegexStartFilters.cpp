#include "src/dlp/cap/detect/RegexStartFilters.h"

#include <atomic>

#include "src/dlp/cap/detect/RegexStartFilter.h"

namespace cf {

namespace {

std::atomic<StartPlacesWay> startPlacesWay{StartPlacesWay::BY_COUNT};

// The index of the lowest bit set in `bits`, which is not 0.
std::size_t lowestBit(std::uint64_t bits) {
#if defined(__GNUC__)
  return static_cast<std::size_t>(__builtin_ctzll(bits));
#else
  std::size_t index = 0;
  while ((bits & 1) == 0) {
    bits >>= 1;
    ++index;
  }
  return index;
#endif
}

}  // namespace

void setStartPlacesWayForTesting(StartPlacesWay way) { startPlacesWay.store(way, std::memory_order_relaxed); }

RegexStartFilters::RegexStartFilters(const std::vector<const RegexStartFilter*>& filters) : filters_(filters) {
  ByteSet anchorBytes;
  for (std::size_t index = 0; index < filters_.size(); ++index) {
    const RegexStartFilter* filter = filters_[index];
    if (filter == nullptr) continue;
    ++filterCount_;
    const Watch watch{static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(filter->anchorPosition())};
    for (unsigned value = 0; value < 256; ++value) {
      if (!filter->anchorHolds(static_cast<unsigned char>(value))) continue;
      byAnchorByte_[value].push_back(watch);
      anchorBytes.set(value);
    }
  }
  anchorCover_ = RegexStartFilter::covering(anchorBytes);
}

RegexStartFilters::~RegexStartFilters() = default;

std::vector<std::size_t> RegexStartFilters::firstPlaces(const unsigned char* text, std::size_t length) const {
  switch (startPlacesWay.load(std::memory_order_relaxed)) {
    case StartPlacesWay::EACH_ALONE:
      return firstPlacesEachAlone(text, length);
    case StartPlacesWay::ONE_PASS:
      return firstPlacesInOnePass(text, length);
    case StartPlacesWay::BY_COUNT:
      break;
  }
  return filterCount_ < ONE_PASS_FROM ? firstPlacesEachAlone(text, length) : firstPlacesInOnePass(text, length);
}

std::vector<std::size_t> RegexStartFilters::firstPlacesEachAlone(const unsigned char* text,
                                                                 std::size_t length) const {
  std::vector<std::size_t> places(filters_.size(), 0);
  for (std::size_t index = 0; index < filters_.size(); ++index) {
    std::size_t looked = 0;
    if (filters_[index] != nullptr) places[index] = filters_[index]->next(text, length, 0, looked);
  }
  return places;
}

std::vector<std::size_t> RegexStartFilters::firstPlacesInOnePass(const unsigned char* text,
                                                                 std::size_t length) const {
  std::vector<std::size_t> places(filters_.size(), 0);
  std::size_t open = 0;
  for (std::size_t index = 0; index < filters_.size(); ++index) {
    if (filters_[index] == nullptr) continue;
    places[index] = length;
    // A place needs width() bytes of text; a shorter text holds none.
    if (filters_[index]->width() <= length) ++open;
  }
  // Each byte is the tested-first byte of a place that lies that far before it;
  // places are met in order, so a filter's first is the first that passes.
  const auto look = [&](std::size_t at) {
    for (const Watch& watch : byAnchorByte_[text[at]]) {
      if (places[watch.filter] != length || at < watch.anchorPosition) continue;
      const RegexStartFilter& filter = *filters_[watch.filter];
      const std::size_t place = at - watch.anchorPosition;
      if (place + filter.width() > length || !filter.matchesAt(text + place)) continue;
      places[watch.filter] = place;
      --open;
    }
  };
  // Bytes that are no filter's tested-first byte are passed over a block at a
  // time, the last few bytes one by one.
  std::size_t at = 0;
  for (; open != 0 && length - at >= RegexStartFilter::BLOCK; at += RegexStartFilter::BLOCK) {
    for (std::uint64_t bits = anchorCover_->candidatesInBlock(text + at); bits != 0 && open != 0; bits &= bits - 1) {
      look(at + lowestBit(bits));
    }
  }
  for (; open != 0 && at < length; ++at) {
    if (anchorCover_->matchesAt(text + at)) look(at);
  }
  return places;
}

}  // namespace cf

#include "src/dlp/cap/detect/RegexStartFilter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace cf {

namespace {

// Above this share of places where the two tested sets agree, the filter would
// stop about as often as the library's own search does.
constexpr double MOST_TYPICAL_SHARE = 0.02;

// How often a byte stands in ordinary text (English prose, the common case), as a
// share of all bytes: letters by their frequency in English, capitals a tenth as
// often, digits and most punctuation seldom. Only the choice of the tested sets
// depends on it, never which places are found.
double typicalShare(unsigned value) {
  static const double LETTER_PERCENT[26] = {8.2, 1.5, 2.8, 4.3, 12.7, 2.2, 2.0, 6.1, 7.0, 0.15, 0.8, 4.0, 2.4,
                                            6.7, 7.5, 1.9, 0.1, 6.0, 6.3, 9.1, 2.8, 1.0, 2.4, 0.15, 2.0, 0.07};
  if (value >= 'a' && value <= 'z') return LETTER_PERCENT[value - 'a'] * 0.0075;
  if (value >= 'A' && value <= 'Z') return LETTER_PERCENT[value - 'A'] * 0.00075;
  if (value >= '0' && value <= '9') return 0.003;
  switch (value) {
    case ' ':
      return 0.16;
    case '.':
    case ',':
      return 0.01;
    case '\n':
      return 0.005;
    default:
      return value < 0x80 ? 0.001 : 0.0005;
  }
}

double typicalShare(const ByteSet& set) {
  double share = 0;
  for (unsigned value = 0; value < 256; ++value) {
    if (set[value]) share += typicalShare(value);
  }
  return share;
}

int runCount(const ByteSet& set) {
  int runs = 0;
  for (unsigned value = 0; value < 256; ++value) {
    if (set[value] && (value == 0 || !set[value - 1])) ++runs;
  }
  return runs;
}

}  // namespace

// The scans, one for each number of runs in the two tested sets, so that each
// tests its runs without a loop.
struct RegexStartScan {
  // Place by place, for the last few places and where byte vectors are missing.
  static std::size_t oneByOne(const RegexStartFilter& filter, const unsigned char* text, std::size_t last,
                              std::size_t from, std::size_t& looked) {
    const ByteSet& anchor = filter.leading_[filter.anchor_.position];
    const ByteSet& pair = filter.leading_[filter.pair_.position];
    for (std::size_t place = from; place <= last; ++place) {
      if (!anchor[text[place + filter.anchor_.position]]) continue;
      if (filter.pair_.rangeCount > 0 && !pair[text[place + filter.pair_.position]]) continue;
      ++looked;
      if (filter.matchesAt(text + place)) return place;
    }
    return last + 1;
  }

  // The bits of candidatesInBlock() place by place, where byte vectors are missing.
  static std::uint64_t blockOneByOne(const RegexStartFilter& filter, const unsigned char* place) {
    const ByteSet& anchor = filter.leading_[filter.anchor_.position];
    const ByteSet& pair = filter.leading_[filter.pair_.position];
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < RegexStartFilter::BLOCK; ++i) {
      if (!anchor[place[i + filter.anchor_.position]]) continue;
      if (filter.pair_.rangeCount > 0 && !pair[place[i + filter.pair_.position]]) continue;
      bits |= std::uint64_t{1} << i;
    }
    return bits;
  }

  // The two scans of a filter: for the next place, and over a block.
  struct Scans {
    RegexStartFilter::Scan next;
    RegexStartFilter::Block block;
  };

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  typedef unsigned char Bytes16 __attribute__((vector_size(16)));

  static Bytes16 load(const unsigned char* at) {
    Bytes16 bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
  }

  static Bytes16 splat(unsigned char value) { return Bytes16{} + value; }

  // A probe's runs as vectors.
  struct Runs {
    Bytes16 lows[RegexStartFilter::MOST_RANGES];
    Bytes16 spans[RegexStartFilter::MOST_RANGES];

    explicit Runs(const RegexStartFilter::Probe& probe) {
      for (int r = 0; r < probe.rangeCount; ++r) {
        lows[r] = splat(probe.ranges[r].low);
        spans[r] = splat(probe.ranges[r].span);
      }
    }
  };

  // 0xff in each lane whose byte lies in one of the first RUNS runs.
  template <int RUNS>
  static Bytes16 inRuns(const Runs& runs, const unsigned char* at) {
    const Bytes16 bytes = load(at);
    Bytes16 found = (Bytes16)(bytes - runs.lows[0] <= runs.spans[0]);
    for (int r = 1; r < RUNS; ++r) found |= (Bytes16)(bytes - runs.lows[r] <= runs.spans[r]);
    return found;
  }

  template <int ANCHOR_RUNS, int PAIR_RUNS>
  static Bytes16 candidates(const RegexStartFilter& filter, const Runs& anchor, const Runs& pair,
                            const unsigned char* place) {
    const Bytes16 found = inRuns<ANCHOR_RUNS>(anchor, place + filter.anchor_.position);
    if (PAIR_RUNS == 0) return found;
    return found & inRuns<PAIR_RUNS == 0 ? 1 : PAIR_RUNS>(pair, place + filter.pair_.position);
  }

  static bool none(Bytes16 lanes) {
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (halves[0] | halves[1]) == 0;
  }

  // The first of the sixteen places from `place` whose lane is set and whose
  // bytes all lie in their sets, or `place` + 16.
  static std::size_t firstMatching(const RegexStartFilter& filter, const unsigned char* text, std::size_t place,
                                   Bytes16 found, std::size_t& looked) {
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    for (int half = 0; half < 2; ++half) {
      while (halves[half] != 0) {
        const int lane = __builtin_ctzll(halves[half]) / 8;
        halves[half] &= ~(0xffull << (lane * 8));
        ++looked;
        const std::size_t candidate = place + static_cast<std::size_t>(half * 8 + lane);
        if (filter.matchesAt(text + candidate)) return candidate;
      }
    }
    return place + 16;
  }

  // Sixty-four places at a time while all of them are places a match can begin
  // at (the bytes read then lie at most width() - 1 beyond the last of them),
  // then sixteen, then one by one.
  template <int ANCHOR_RUNS, int PAIR_RUNS>
  static std::size_t vectors(const RegexStartFilter& filter, const unsigned char* text, std::size_t last,
                             std::size_t from, std::size_t& looked) {
    const Runs anchor(filter.anchor_);
    const Runs pair(filter.pair_);
    std::size_t place = from;
    while (place <= last && last - place >= 63) {
      const Bytes16 found[4] = {candidates<ANCHOR_RUNS, PAIR_RUNS>(filter, anchor, pair, text + place),
                                candidates<ANCHOR_RUNS, PAIR_RUNS>(filter, anchor, pair, text + place + 16),
                                candidates<ANCHOR_RUNS, PAIR_RUNS>(filter, anchor, pair, text + place + 32),
                                candidates<ANCHOR_RUNS, PAIR_RUNS>(filter, anchor, pair, text + place + 48)};
      if (!none(found[0] | found[1] | found[2] | found[3])) {
        for (int i = 0; i < 4; ++i) {
          const std::size_t group = place + static_cast<std::size_t>(i) * 16;
          const std::size_t candidate = firstMatching(filter, text, group, found[i], looked);
          if (candidate < group + 16) return candidate;
        }
      }
      place += 64;
    }
    while (place <= last && last - place >= 15) {
      const std::size_t candidate = firstMatching(
          filter, text, place, candidates<ANCHOR_RUNS, PAIR_RUNS>(filter, anchor, pair, text + place), looked);
      if (candidate < place + 16) return candidate;
      place += 16;
    }
    return oneByOne(filter, text, last, place, looked);
  }

  // One bit per lane of `lanes` that is 0xff, the first lane lowest: the top
  // bit of each of eight lanes gathered into one byte by a multiplication.
  static std::uint64_t laneBits(Bytes16 lanes) {
    constexpr std::uint64_t TOP_BITS = 0x8080808080808080ull;
    constexpr std::uint64_t GATHER = 0x0002040810204081ull;
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (((halves[0] & TOP_BITS) * GATHER) >> 56) | ((((halves[1] & TOP_BITS) * GATHER) >> 56) << 8);
  }

  template <int ANCHOR_RUNS, int PAIR_RUNS>
  static std::uint64_t block(const RegexStartFilter& filter, const unsigned char* place) {
    const Runs anchor(filter.anchor_);
    const Runs pair(filter.pair_);
    std::uint64_t bits = 0;
    for (int group = 0; group < static_cast<int>(RegexStartFilter::BLOCK / 16); ++group) {
      bits |= laneBits(candidates<ANCHOR_RUNS, PAIR_RUNS>(filter, anchor, pair, place + group * 16)) << (group * 16);
    }
    return bits;
  }

  template <int ANCHOR_RUNS, int PAIR_RUNS>
  static Scans scans() {
    return Scans{&vectors<ANCHOR_RUNS, PAIR_RUNS>, &block<ANCHOR_RUNS, PAIR_RUNS>};
  }

  template <int ANCHOR_RUNS>
  static Scans withPair(int pairRuns) {
    switch (pairRuns) {
      case 0:
        return scans<ANCHOR_RUNS, 0>();
      case 1:
        return scans<ANCHOR_RUNS, 1>();
      case 2:
        return scans<ANCHOR_RUNS, 2>();
      case 3:
        return scans<ANCHOR_RUNS, 3>();
      default:
        return scans<ANCHOR_RUNS, 4>();
    }
  }

  static Scans choose(int anchorRuns, int pairRuns) {
    switch (anchorRuns) {
      case 1:
        return withPair<1>(pairRuns);
      case 2:
        return withPair<2>(pairRuns);
      case 3:
        return withPair<3>(pairRuns);
      default:
        return withPair<4>(pairRuns);
    }
  }
#else
  static Scans choose(int, int) { return Scans{&oneByOne, &blockOneByOne}; }
#endif
};

std::unique_ptr<const RegexStartFilter> RegexStartFilter::make(const std::vector<ByteSet>& leading) {
  // The set, or the two sets, of a few runs each that ordinary text holds least
  // of together. Sets that share bytes are not independent (the digits of one
  // number stand side by side), the less so the further apart they are.
  std::vector<double> shares(leading.size());
  for (std::size_t position = 0; position < leading.size(); ++position) {
    shares[position] = typicalShare(leading[position]);
  }
  const auto together = [&](std::size_t first, std::size_t second) {
    const double firstShare = shares[first];
    if (first == second) return firstShare;
    const double secondShare = shares[second];
    if ((leading[first] & leading[second]).none()) return firstShare * secondShare;
    const std::size_t distance = first < second ? second - first : first - second;
    return std::min(firstShare, secondShare) * (distance >= 4 ? 0.1 : 0.5);
  };
  // A set of no bytes would leave nothing to test: its expression never matches,
  // and the library's own search finds that out.
  const auto testable = [&](std::size_t position) {
    const int runs = runCount(leading[position]);
    return runs > 0 && runs <= MOST_RANGES;
  };
  std::size_t best[2] = {leading.size(), leading.size()};
  double bestShare = MOST_TYPICAL_SHARE;
  for (std::size_t first = 0; first < leading.size(); ++first) {
    if (!testable(first)) continue;
    for (std::size_t second = first; second < leading.size(); ++second) {
      if (!testable(second)) continue;
      const double share = together(first, second);
      if (share < bestShare) {
        bestShare = share;
        best[0] = first;
        best[1] = second == first ? leading.size() : second;
      }
    }
  }
  if (best[0] == leading.size()) return nullptr;

  std::unique_ptr<RegexStartFilter> filter(new RegexStartFilter(leading));
  filter->anchor_ = filter->probeAt(best[0]);
  if (best[1] < leading.size()) filter->pair_ = filter->probeAt(best[1]);
  const RegexStartScan::Scans scans = RegexStartScan::choose(filter->anchor_.rangeCount, filter->pair_.rangeCount);
  filter->scan_ = scans.next;
  filter->block_ = scans.block;
  return filter;
}

std::unique_ptr<const RegexStartFilter> RegexStartFilter::covering(const ByteSet& set) {
  if (set.none()) return nullptr;
  ByteSet cover = set;
  // Fills in, one at a time, the gap between two runs that ordinary text holds
  // least of, until few enough runs are left to test many bytes at a time.
  while (runCount(cover) > MOST_RANGES) {
    double cheapest = 0;
    unsigned cheapestLow = 0;
    unsigned cheapestEnd = 0;
    for (unsigned value = 1; value < 256; ++value) {
      // A gap begins after a run's last byte and ends before the next run.
      if (cover[value] || !cover[value - 1]) continue;
      unsigned end = value;
      while (end < 256 && !cover[end]) ++end;
      if (end == 256) break;
      ByteSet gap;
      for (unsigned inside = value; inside < end; ++inside) gap.set(inside);
      const double share = typicalShare(gap);
      if (cheapestEnd == 0 || share < cheapest) {
        cheapest = share;
        cheapestLow = value;
        cheapestEnd = end;
      }
      value = end;
    }
    for (unsigned inside = cheapestLow; inside < cheapestEnd; ++inside) cover.set(inside);
  }
  std::unique_ptr<RegexStartFilter> filter(new RegexStartFilter(std::vector<ByteSet>(1, cover)));
  filter->anchor_ = filter->probeAt(0);
  const RegexStartScan::Scans scans = RegexStartScan::choose(filter->anchor_.rangeCount, 0);
  filter->scan_ = scans.next;
  filter->block_ = scans.block;
  return filter;
}

RegexStartFilter::Probe RegexStartFilter::probeAt(std::size_t position) const {
  Probe probe;
  probe.position = position;
  const ByteSet& set = leading_[position];
  for (unsigned value = 0; value < 256; ++value) {
    if (!set[value] || (value > 0 && set[value - 1])) continue;
    unsigned end = value;
    while (end + 1 < 256 && set[end + 1]) ++end;
    probe.ranges[probe.rangeCount++] =
        Range{static_cast<unsigned char>(value), static_cast<unsigned char>(end - value)};
  }
  return probe;
}

bool RegexStartFilter::matchesAt(const unsigned char* place) const {
  for (std::size_t i = 0; i < leading_.size(); ++i) {
    if (!leading_[i][place[i]]) return false;
  }
  return true;
}

std::size_t RegexStartFilter::next(const unsigned char* text, std::size_t length, std::size_t from,
                                   std::size_t& looked) const {
  const std::size_t width = leading_.size();
  if (length < width || from > length - width) return length;
  const std::size_t last = length - width;
  const std::size_t place = scan_(*this, text, last, from, looked);
  return place <= last ? place : length;
}

}  // namespace cf

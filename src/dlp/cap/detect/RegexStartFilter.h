#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/dlp/cap/detect/RegexLeadingBytes.h"

namespace cf {

// Finds the places in a text where a match of an expression may begin, from the
// bytes its matches read first (regexLeadingBytes): every place whose next bytes
// all lie in their sets. Two of the sets, those ordinary text holds least of, are
// tested sixteen places at a time; the others only where both agree. Nothing
// changes it after it is made, so any number of threads may use one.
class RegexStartFilter {
 public:
  // A filter over `leading`, or null when it would stop too often in ordinary
  // text to save time over the library's own search (no set of a few byte ranges
  // that prose seldom holds).
  static std::unique_ptr<const RegexStartFilter> make(const std::vector<ByteSet>& leading);

  // A filter of width 1 whose places are the bytes of `set`, or of a few runs of
  // byte values around it where it has more (the gaps between its runs that
  // ordinary text holds least of filled in), for a search that must look at
  // every byte of the set: its places are never fewer than the set's. Null for
  // an empty set.
  static std::unique_ptr<const RegexStartFilter> covering(const ByteSet& set);

  // How many bytes from a place the sets cover: a match begun there reads at
  // least that many.
  std::size_t width() const { return leading_.size(); }

  // The first place at or after `from` whose next width() bytes, all inside the
  // `length` bytes of `text`, lie in their sets; `length` when there is none.
  // `looked` grows by one for each place looked at closely on the way.
  std::size_t next(const unsigned char* text, std::size_t length, std::size_t from, std::size_t& looked) const;

  // How many places candidatesInBlock() answers for.
  static constexpr std::size_t BLOCK = 64;
  // One bit for each of the BLOCK places from `place`, the first place lowest,
  // set where both tested sets hold: every place that passes has its bit set, and
  // in a filter of width 1 only those. The BLOCK + width() - 1 bytes from
  // `place` must lie in the text.
  std::uint64_t candidatesInBlock(const unsigned char* place) const { return block_(*this, place); }

  // The set tested first: where in a match it stands, and whether it holds
  // `value`. A place passes only when the byte this far after it is one of its.
  std::size_t anchorPosition() const { return anchor_.position; }
  bool anchorHolds(unsigned char value) const { return leading_[anchor_.position][value]; }
  // Whether the width() bytes at `place` all lie in their sets.
  bool matchesAt(const unsigned char* place) const;

 private:
  static constexpr int MOST_RANGES = 4;

  // A run of byte values [low, low + span].
  struct Range {
    unsigned char low;
    unsigned char span;
  };

  // One of the two sets tested many places at a time: its place in the match and
  // its byte values as runs.
  struct Probe {
    std::size_t position = 0;
    int rangeCount = 0;
    Range ranges[MOST_RANGES];
  };

  // Looks for places from `from` to `last` (the last place whose next width()
  // bytes lie inside the text), as next() does.
  using Scan = std::size_t (*)(const RegexStartFilter& filter, const unsigned char* text, std::size_t last,
                               std::size_t from, std::size_t& looked);
  // Answers candidatesInBlock().
  using Block = std::uint64_t (*)(const RegexStartFilter& filter, const unsigned char* place);
  friend struct RegexStartScan;

  explicit RegexStartFilter(const std::vector<ByteSet>& leading) : leading_(leading) {}

  // The probe of the set at `position`, which must have at most MOST_RANGES runs.
  Probe probeAt(std::size_t position) const;

  std::vector<ByteSet> leading_;
  Probe anchor_;
  // The second set, when there is one (pair_.rangeCount is then above 0).
  Probe pair_;
  Scan scan_ = nullptr;
  Block block_ = nullptr;
};

}  // namespace cf

#pragma once

#include <cstddef>
#include <cstdint>

namespace cf {

// The extraction settings that every filter receives by value and that the chain
// hands to its provider: two flags (every other bit stays 0) and the limits of
// expansion.
class FilterSettings {
 public:
  // Filters produce metadata text (document properties, archive names and comments).
  static constexpr uint32_t EXTRACT_METADATA = 0x1;
  // Items read by a filter built with this flag skip the blocked-file-type check.
  static constexpr uint32_t SKIP_FILE_TYPE_CHECK = 0x4;

  // How far content may expand while it is read, so that a small file cannot hold
  // a scan for days or fill memory. At a limit the rest of that item is left
  // unread and the scan is cut short.
  struct Limits {
    // Decompressed bytes of one scan, over every archive and compressed stream at
    // every depth together.
    uint64_t expansionBudget = 4ull * 1024 * 1024 * 1024;
    // A ZIP member may give at most this many times the compressed bytes it took...
    uint32_t expansionRatio = 100;
    // ...once it has given this many bytes.
    uint64_t expansionRatioFrom = 1024 * 1024;
    // Decoded bytes of one PDF stream read whole (metadata, appearances, field values).
    uint64_t pdfStreamBytes = 16 * 1024 * 1024;
    // A workbook's shared-string table held in memory: strings and bytes of text.
    size_t sharedStrings = 1000000;
    uint64_t sharedStringBytes = 64 * 1024 * 1024;

    constexpr bool operator==(const Limits& other) const {
      return expansionBudget == other.expansionBudget && expansionRatio == other.expansionRatio &&
             expansionRatioFrom == other.expansionRatioFrom && pdfStreamBytes == other.pdfStreamBytes &&
             sharedStrings == other.sharedStrings && sharedStringBytes == other.sharedStringBytes;
    }
  };

  constexpr FilterSettings() = default;
  constexpr explicit FilterSettings(uint32_t flags) : flags_(flags) {}
  constexpr FilterSettings(uint32_t flags, const Limits& limits) : flags_(flags), limits_(limits) {}

  constexpr uint32_t flags() const { return flags_; }
  constexpr bool extractMetadata() const { return (flags_ & EXTRACT_METADATA) != 0; }
  constexpr bool skipFileTypeCheck() const { return (flags_ & SKIP_FILE_TYPE_CHECK) != 0; }
  constexpr const Limits& limits() const { return limits_; }
  // A copy with `flag` added.
  constexpr FilterSettings with(uint32_t flag) const { return FilterSettings(flags_ | flag, limits_); }

  constexpr bool operator==(const FilterSettings& other) const {
    return flags_ == other.flags_ && limits_ == other.limits_;
  }
  constexpr bool operator!=(const FilterSettings& other) const { return !(*this == other); }

 private:
  uint32_t flags_ = 0;
  Limits limits_;
};

}  // namespace cf

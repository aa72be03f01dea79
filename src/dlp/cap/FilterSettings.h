#pragma once

#include <cstdint>

namespace cf {

// The extraction settings that every filter receives by value and that the chain
// hands to its provider. Only two flags are defined; every other bit stays 0.
class FilterSettings {
 public:
  // Filters produce metadata text (document properties, archive names and comments).
  static constexpr uint32_t EXTRACT_METADATA = 0x1;
  // Items read by a filter built with this flag skip the blocked-file-type check.
  static constexpr uint32_t SKIP_FILE_TYPE_CHECK = 0x4;

  constexpr FilterSettings() = default;
  constexpr explicit FilterSettings(uint32_t flags) : flags_(flags) {}

  constexpr uint32_t flags() const { return flags_; }
  constexpr bool extractMetadata() const { return (flags_ & EXTRACT_METADATA) != 0; }
  constexpr bool skipFileTypeCheck() const { return (flags_ & SKIP_FILE_TYPE_CHECK) != 0; }
  // A copy with `flag` added.
  constexpr FilterSettings with(uint32_t flag) const { return FilterSettings(flags_ | flag); }

  constexpr bool operator==(const FilterSettings& other) const { return flags_ == other.flags_; }
  constexpr bool operator!=(const FilterSettings& other) const { return flags_ != other.flags_; }

 private:
  uint32_t flags_ = 0;
};

}  // namespace cf

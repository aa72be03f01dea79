#pragma once

#include <cstdint>

namespace cf {

// Passed to every update and finalUpdate call of a filter: which level runs, and
// what the filter says about the output of this call. The chain clears the three
// call flags before each call; a filter may keep its own use of the other bits.
struct FilterChainState {
  // The output of this call begins a new embedded item, named by the filter's
  // item name after the call.
  static constexpr uint8_t NEW_ITEM = 0x1;
  // The new item's content is Base64 text, to be decoded before anything else.
  static constexpr uint8_t BASE64_CONTENT = 0x2;
  // The output of this call is metadata text, scanned apart from the content.
  static constexpr uint8_t METADATA_OUTPUT = 0x4;
  static constexpr uint8_t CALL_FLAGS = NEW_ITEM | BASE64_CONTENT | METADATA_OUTPUT;

  uint32_t level = 0;
  uint8_t flags = 0;

  bool newItem() const { return (flags & NEW_ITEM) != 0; }
  bool base64Content() const { return (flags & BASE64_CONTENT) != 0; }
  bool metadataOutput() const { return (flags & METADATA_OUTPUT) != 0; }
};

}  // namespace cf

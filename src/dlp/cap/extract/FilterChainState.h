#pragma once

#include <cstdint>
#include <string>

namespace cf {

class ExpansionBudget;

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
  // This call left content of its input unread (a limit was reached, a part could
  // not be read): the scan is cut short, for the cause in `skipCause`. Set it with
  // skipContent. It is no progress of its own: the call must still read, write or
  // announce.
  static constexpr uint8_t CONTENT_SKIPPED = 0x8;

  uint32_t level = 0;
  uint8_t flags = 0;
  // What was left unread and why, e.g. "member 'a.bin': more than 100 times its
  // compressed size". The item the filter reads is added by the chain.
  std::string skipCause;
  // The decompressed bytes the scan may still produce, shared by every level;
  // null for a filter run outside a chain, which then has no such bound.
  ExpansionBudget* expansion = nullptr;

  bool newItem() const { return (flags & NEW_ITEM) != 0; }
  bool base64Content() const { return (flags & BASE64_CONTENT) != 0; }
  bool metadataOutput() const { return (flags & METADATA_OUTPUT) != 0; }
  bool contentSkipped() const { return (flags & CONTENT_SKIPPED) != 0; }

  // The first cause of a call is kept.
  void skipContent(const std::string& cause) {
    if (!contentSkipped()) skipCause = cause;
    flags |= CONTENT_SKIPPED;
  }
};

}  // namespace cf

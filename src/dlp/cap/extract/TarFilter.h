#pragma once

#include <cstdint>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// True for content that starts with a ustar header (GNU or POSIX magic and version)
// whose checksum is right. At least 512 bytes are needed; the MIME type is not used.
bool isTarArchive(const char* data, size_t len, const char* mime);

// Reads a tar archive (ustar and GNU) as a stream of 512-byte blocks and announces
// each member that has data as a new item named after the member, so the chain
// chooses a filter for every member. GNU long-name records and the "path" record
// of pax extended headers give names longer than the header's own field.
class TarFilter : public DataFilter {
 public:
  explicit TarFilter(const FilterSettings& settings) : DataFilter(settings) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

  // Turns the collected name text (a long-name record or an extended header) into
  // the next member's name; without one, the header's name field.
  void updateCurrentItemName();

 private:
  enum State : uint32_t {
    READING_HEADER = 0,
    MEMBER_DATA = 1,
    PADDING = 2,
    COLLECTING_LONG_NAME = 3,
    COLLECTING_EXTENDED_HEADER = 4,
  };
  static constexpr uint32_t BLOCK_SIZE = 512;

  void onHeaderComplete();
  // After a record or a member's data: skip the padding, or read the next header.
  void enterPadding();
  void expectHeader();

  uint32_t state_ = READING_HEADER;
  uint32_t headerRemaining_ = BLOCK_SIZE;
  uint64_t dataRemaining_ = 0;
  uint32_t paddingRemaining_ = 0;
  bool fromExtendedHeader_ = false;
  std::string pendingName_;
  unsigned char header_[BLOCK_SIZE] = {};
};

}  // namespace cf

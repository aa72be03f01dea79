#pragma once

#include <cstdint>
#include <string>

#include <zlib.h>

#include "src/dlp/cap/extract/DataFilter.h"

namespace cf {

// True for content that starts like a gzip stream: at least 10 bytes, 1F 8B 08
// (deflate) and an XFL byte of 0, 2, 4 or 6. The MIME type is not used.
bool isGzipCompressedContent(const char* data, size_t len, const char* mime);

// Decompresses gzip content (concatenated members too) as one new, unnamed item.
// The file name and comment of the gzip header follow as metadata at the end.
class GzipFilter : public DataFilter {
 public:
  explicit GzipFilter(const FilterSettings& settings);
  ~GzipFilter() override;

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // First the output that inflate still held back, then "name = " and "comment = "
  // lines of the header as metadata (when metadata is extracted).
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

 private:
  static constexpr size_t HEADER_TEXT_SIZE = 512;

  void registerHeader();
  // Ends the inflate stream once; later calls fail.
  void closeStream();
  // After a member's end: ready for a further member in the same input.
  void restartMember();
  // Inflates into `out`, within what the scan's expansion budget leaves; false
  // (the rest of the content left unread) when the budget is spent.
  bool inflateWithinBudget(char* out, size_t outSize, FilterChainState& state, int& result, size_t& written);

  z_stream stream_;
  gz_header header_;
  unsigned char name_[HEADER_TEXT_SIZE] = {};
  unsigned char comment_[HEADER_TEXT_SIZE] = {};
  std::string metadata_;
  uint64_t metadataSent_ = 0;
  bool streamOpen_ = false;
  bool started_ = false;
  bool memberOpen_ = false;
  // The expansion budget ran out: the rest of the content is not inflated.
  bool budgetSpent_ = false;
};

}  // namespace cf

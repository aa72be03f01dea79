#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/QuotedPrintableDecoder.h"

namespace cf {

// Drops the header block of a single-part mail message and hands on its body as a
// new item, flagged as Base64 text when the message's transfer encoding is
// "base64", and decoded on the way when it is quoted-printable. The item takes the
// name given at construction, when there is one.
class EmailMessageFilter : public DataFilter {
 public:
  EmailMessageFilter(const FilterSettings& settings, std::string name)
      : DataFilter(settings), name_(std::move(name)) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // Hands on header text held back for an empty line that never came, or the end
  // of a quoted-printable body held back for the rest of an escape.
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

 private:
  // How much text is held back while the end of the header block is looked for;
  // beyond it the content is not taken for a message after all.
  static constexpr size_t HEADER_LIMIT = 32000;

  int deliverHeld(char* out, size_t outSize);

  std::string name_;
  int32_t headerDone_ = 0;
  // The header block read so far; once headerDone_ is set, text still to be handed
  // on because no empty line ended the block.
  std::string header_;
  bool quotedPrintable_ = false;
  QuotedPrintableDecoder decoder_;
};

}  // namespace cf

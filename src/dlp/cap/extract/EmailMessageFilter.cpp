#include "src/dlp/cap/extract/EmailMessageFilter.h"

#include <algorithm>
#include <cstring>

#include "src/dlp/cap/extract/MultiPartParseUtils.h"
#include "src/dlp/cap/extract/Rfc822HeaderFields.h"

namespace cf {

namespace {

// How far into the header block the transfer encoding is looked for.
constexpr size_t ENCODING_SPAN = 8000;

}  // namespace

int EmailMessageFilter::update(const char*& cursor, const char* end, char* out, size_t outSize,
                               FilterChainState& state) {
  if (!name_.empty()) setItemName(name_);
  if (cursor == nullptr || end == nullptr || cursor >= end || outSize == 0) return 0;
  if (headerDone_ == 0) {
    // The empty line may come in a later call than the header lines, so they are
    // held until it is found: the body then starts at the same place whatever
    // the chunking.
    const size_t taken = std::min(static_cast<size_t>(end - cursor), outSize);
    const int found = MultiPartParseUtils::processHeaderBlockInput(header_, cursor, taken, HEADER_LIMIT);
    if (found == MultiPartParseUtils::NOT_FOUND) return 0;
    headerDone_ = 1;
    if (found == MultiPartParseUtils::LIMIT_EXCEEDED) {
      // No header block: what was held is content like the rest.
      return deliverHeld(out, outSize);
    }
    const rfc822::StringRange range = {header_.data(), header_.data() + std::min(header_.size(), ENCODING_SPAN)};
    const std::string encoding = rfc822::getMessageHeaderField(range, "Content-Transfer-Encoding");
    if (encoding == "base64") state.flags |= FilterChainState::BASE64_CONTENT;
    quotedPrintable_ = QuotedPrintableDecoder::isQuotedPrintable(encoding);
    state.flags |= FilterChainState::NEW_ITEM;
    header_.clear();
  }
  if (!header_.empty()) return deliverHeld(out, outSize);
  if (quotedPrintable_) return static_cast<int>(decoder_.decode(cursor, end, out, outSize));
  const size_t count = std::min(static_cast<size_t>(end - cursor), outSize);
  std::memcpy(out, cursor, count);
  cursor += count;
  return static_cast<int>(count);
}

int EmailMessageFilter::deliverHeld(char* out, size_t outSize) {
  const size_t count = std::min(header_.size(), outSize);
  std::memcpy(out, header_.data(), count);
  header_.erase(0, count);
  return static_cast<int>(count);
}

int EmailMessageFilter::finalUpdate(char* out, size_t outSize, FilterChainState&) {
  if (outSize == 0) return 0;
  if (header_.empty()) return static_cast<int>(decoder_.finish(out, outSize));
  headerDone_ = 1;
  return deliverHeld(out, outSize);
}

}  // namespace cf

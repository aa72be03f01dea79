#include "src/dlp/cap/extract/GzipFilter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "src/dlp/cap/extract/ExpansionBudget.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

// zlib's window bits for gzip decoding only.
constexpr int GZIP_WINDOW_BITS = 31;

}  // namespace

bool isGzipCompressedContent(const char* data, size_t len, const char*) {
  if (len < 10) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  return bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 0x08 && (bytes[8] & ~0x06) == 0;
}

GzipFilter::GzipFilter(const FilterSettings& settings) : DataFilter(settings) {
  std::memset(&stream_, 0, sizeof(stream_));
  std::memset(&header_, 0, sizeof(header_));
  streamOpen_ = inflateInit2(&stream_, GZIP_WINDOW_BITS) == Z_OK;
  if (streamOpen_) registerHeader();
}

GzipFilter::~GzipFilter() { closeStream(); }

void GzipFilter::registerHeader() {
  std::memset(&header_, 0, sizeof(header_));
  header_.name = name_;
  header_.name_max = HEADER_TEXT_SIZE - 1;
  header_.comment = comment_;
  header_.comm_max = HEADER_TEXT_SIZE - 1;
  inflateGetHeader(&stream_, &header_);
}

void GzipFilter::closeStream() {
  if (!streamOpen_) return;
  inflateEnd(&stream_);
  streamOpen_ = false;
}

void GzipFilter::restartMember() {
  inflateReset(&stream_);
  registerHeader();
  memberOpen_ = false;
}

bool GzipFilter::inflateWithinBudget(char* out, size_t outSize, FilterChainState& state, int& result,
                                     size_t& written) {
  ExpansionBudget* budget = state.expansion;
  if (budget != nullptr && budget->spent()) {
    state.skipContent(budget->reportSpent("the rest of the gzip content", "gzip content"));
    budgetSpent_ = true;
    memberOpen_ = false;
    return false;
  }
  const size_t room = budget != nullptr ? static_cast<size_t>(budget->allow(outSize)) : outSize;
  stream_.next_out = reinterpret_cast<Bytef*>(out);
  stream_.avail_out = static_cast<uInt>(std::min(room, static_cast<size_t>(UINT_MAX)));
  const uInt roomGiven = stream_.avail_out;
  result = inflate(&stream_, Z_NO_FLUSH);
  written = roomGiven - stream_.avail_out;
  if (budget != nullptr) budget->spend(written);
  return true;
}

int GzipFilter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) {
  if (!started_) {
    state.flags |= FilterChainState::NEW_ITEM;
    started_ = true;
  }
  if (budgetSpent_) {
    cursor = end;
    return 0;
  }
  if (!streamOpen_) {
    cursor = end;
    return -1;
  }

  const size_t available = std::min(static_cast<size_t>(end - cursor), static_cast<size_t>(UINT_MAX));
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(cursor));
  stream_.avail_in = static_cast<uInt>(available);
  memberOpen_ = true;
  int result = Z_OK;
  size_t inflated = 0;
  if (!inflateWithinBudget(out, outSize, state, result, inflated)) {
    cursor = end;
    return 0;
  }
  const int written = static_cast<int>(inflated);

  if (result == Z_STREAM_END) {
    cursor = reinterpret_cast<const char*>(stream_.next_in);
    restartMember();
    return written;
  }
  if (result != Z_OK) {
    cursor = end;
    closeStream();
    return -1;
  }
  cursor = reinterpret_cast<const char*>(stream_.next_in);
  return written;
}

int GzipFilter::finalUpdate(char* out, size_t outSize, FilterChainState& state) {
  if (streamOpen_ && memberOpen_ && !budgetSpent_) {
    // When the output filled up just as the input ran out, inflate still holds
    // decompressed bytes; they belong to the item's text.
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    int result = Z_OK;
    size_t inflated = 0;
    if (inflateWithinBudget(out, outSize, state, result, inflated)) {
      const int written = static_cast<int>(inflated);
      if (result == Z_STREAM_END) {
        restartMember();
      } else if (written == 0) {
        memberOpen_ = false;
      }
      if (written > 0) return written;
    }
  }

  if (!settings().extractMetadata()) return 0;
  if (name_[0] != 0) {
    metadata_ += "name = ";
    metadata_ += reinterpret_cast<const char*>(name_);
    metadata_ += "\n";
    name_[0] = 0;
  }
  if (comment_[0] != 0) {
    metadata_ += "comment = ";
    metadata_ += reinterpret_cast<const char*>(comment_);
    metadata_ += "\n";
    comment_[0] = 0;
  }
  if (metadataSent_ >= metadata_.size()) return 0;

  state.flags |= FilterChainState::METADATA_OUTPUT;
  const size_t count = std::min(outSize, static_cast<size_t>(metadata_.size() - metadataSent_));
  std::memcpy(out, metadata_.data() + metadataSent_, count);
  metadataSent_ += count;
  return static_cast<int>(count);
}

}  // namespace cf

#include "src/dlp/cap/ocr/ImagePageReaders.h"

#include <algorithm>
#include <cerrno>

namespace ocr_core {
namespace detail {

namespace {

// Frames of an animated PNG counted at most.
constexpr uint32_t MAX_COUNTED_FRAMES = 1u << 20;

}  // namespace

bool readGifFrames(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                   ImagePages& pages, bool& stopped) {
  const auto byteAt = [&content](size_t at) { return static_cast<unsigned char>(content[at]); };
  const auto shortAt = [&byteAt](size_t at) { return static_cast<int32_t>(byteAt(at) | byteAt(at + 1) << 8); };
  if (content.size() < 13) return false;
  size_t at = 13;
  if (byteAt(10) & 0x80) at += 3u << ((byteAt(10) & 7) + 1);
  const size_t screenEnd = std::min(at, content.size());
  // Skips the data sub-blocks starting at `at`; false when the file ends first.
  const auto skipSubBlocks = [&]() {
    while (at < content.size()) {
      const size_t length = byteAt(at);
      at += 1 + length;
      if (length == 0) return at <= content.size();
    }
    return false;
  };
  double pixels = 0;
  ImagePages::Page first;
  unsigned step = 0;
  while (at < content.size()) {
    if (stopAsked(stopRequested, ++step)) {
      stopped = true;
      return false;
    }
    const unsigned char block = byteAt(at);
    if (block == 0x3B) break;
    if (block == 0x21) {
      at += 2;
      if (!skipSubBlocks()) break;
      continue;
    }
    if (block != 0x2C || at + 10 > content.size()) break;
    const size_t frameBegin = at;
    const int32_t width = shortAt(at + 5);
    const int32_t height = shortAt(at + 7);
    const unsigned char flags = byteAt(at + 9);
    at += 10;
    if (flags & 0x80) at += 3u << ((flags & 7) + 1);
    at += 1;  // the LZW code size
    // The decoder keeps every frame it decodes, each at its own size.
    pixels += static_cast<double>(width) * height;
    if (pages.count == 0) {
      first.width = width;
      first.height = height;
    }
    ++pages.count;
    if (!skipSubBlocks()) break;
    if (pages.count == 1) {
      pages.decodedInstead = content.substr(0, screenEnd) + content.substr(frameBegin, at - frameBegin) + "\x3b";
    }
  }
  if (pages.count == 0) return false;
  if (pixels > limits.pixels) {
    pages.refusal = "its " + std::to_string(pages.count) + " frames hold more pixels than the limit";
    pages.refusalError = EFBIG;
    return true;
  }
  pages.pages.push_back(first);
  // Only the first frame is decoded for reading: the others are left unread.
  pages.unlisted = pages.count > 1;
  return true;
}

int extraPngFrames(const std::string& content) {
  const auto numberAt = [&content](size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(content[at + i]);
    return value;
  };
  bool defaultIsFrame = false;
  uint32_t frames = 0;
  for (size_t at = 8; at + 8 <= content.size();) {
    const uint32_t length = numberAt(at);
    const std::string type = content.substr(at + 4, 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "acTL" && length >= 8 && at + 12 <= content.size()) frames = numberAt(at + 8);
    if (type == "fcTL") defaultIsFrame = true;
    if (length > content.size()) break;
    at += 12 + static_cast<size_t>(length);
  }
  if (frames == 0) return 0;
  // Told as counted, up to a count no animation reaches.
  return static_cast<int>(std::min<uint32_t>(frames - (defaultIsFrame ? 1 : 0), MAX_COUNTED_FRAMES));
}

}  // namespace detail
}  // namespace ocr_core

#include "src/dlp/cap/ocr/ImagePages.h"

#include <allheaders.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/dlp/cap/ocr/ImagePageReaders.h"

namespace ocr_core {
namespace detail {

namespace {

// ---- JPEG

// The scans of a JPEG, counted over its markers up to the end of image, up to
// `most` + 1.
int jpegScans(const std::string& content, int most, const std::function<bool()>& stopRequested, bool& stopped) {
  const auto byteAt = [&content](size_t at) { return static_cast<unsigned char>(content[at]); };
  int scans = 0;
  size_t at = 2;
  unsigned step = 0;
  while (at + 1 < content.size() && scans <= most) {
    if (stopAsked(stopRequested, ++step)) {
      stopped = true;
      return 0;
    }
    if (byteAt(at) != 0xFF) {
      ++at;
      continue;
    }
    const unsigned char marker = byteAt(at + 1);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8) || marker == 0x00) {
      at += 2;
      continue;
    }
    if (at + 4 > content.size()) break;
    const size_t length = static_cast<size_t>(byteAt(at + 2)) << 8 | byteAt(at + 3);
    at += 2 + length;
    if (marker != 0xDA) continue;
    ++scans;
    // The entropy-coded data runs to the next marker that is neither a stuffed
    // zero nor a restart.
    while (at + 1 < content.size()) {
      const void* found = memchr(content.data() + at, 0xFF, content.size() - at - 1);
      if (found == nullptr) {
        at = content.size();
        break;
      }
      at = static_cast<size_t>(static_cast<const char*>(found) - content.data());
      const unsigned char following = byteAt(at + 1);
      if (following == 0x00 || (following >= 0xD0 && following <= 0xD7)) {
        at += 2;
        continue;
      }
      break;
    }
  }
  return scans;
}

}  // namespace

bool readImagePages(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                    ImagePages& pages, bool& stopped) {
  stopped = false;
  pages = ImagePages();
  const l_uint8* data = reinterpret_cast<const l_uint8*>(content.data());
  l_int32 format = IFF_UNKNOWN;
  if (content.size() < 12 || findFileFormatBuffer(data, &format) != 0 || format == IFF_UNKNOWN) return false;
  pages.format = format;
  if (L_FORMAT_IS_TIFF(format)) return readTiffPages(content, limits, stopRequested, pages, stopped);
  if (format == IFF_GIF) return readGifFrames(content, limits, stopRequested, pages, stopped);

  if (format == IFF_JFIF_JPEG) {
    const int scans = jpegScans(content, MAX_JPEG_SCANS, stopRequested, stopped);
    if (stopped) return false;
    if (scans > MAX_JPEG_SCANS) {
      pages.refusal = "it holds more than " + std::to_string(MAX_JPEG_SCANS) + " scans";
      pages.refusalError = EFBIG;
      pages.count = 1;
      return true;
    }
  }
  ImagePages::Page page;
  if (pixReadHeaderMem(data, content.size(), &format, &page.width, &page.height, nullptr, nullptr, nullptr) != 0 ||
      page.width <= 0 || page.height <= 0) {
    return false;
  }
  pages.count = 1;
  if (format == IFF_PNG) {
    const int extra = extraPngFrames(content);
    pages.count += extra;
    pages.unlisted = extra > 0;
  }
  if (static_cast<double>(page.width) * page.height > limits.pixels) {
    pages.refusal = "it holds more pixels than the limit";
    pages.refusalError = EFBIG;
    return true;
  }
  pages.pages.push_back(page);
  return true;
}

}  // namespace detail
}  // namespace ocr_core

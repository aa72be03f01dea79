#include "src/dlp/cap/ocr/ImagePageReaders.h"

#include <algorithm>
#include <cerrno>
#include <zlib.h>

namespace ocr_core {
namespace detail {

namespace {

// Lists a frame of `width` x `height` whose bytes lie at [begin, end) while
// the page and pixel limits last; past them the frame is only counted.
void listFrame(const PageLimits& limits, int32_t width, int32_t height, size_t begin, size_t end, double& pixels,
               bool& listing, ImagePages& pages) {
  ++pages.count;
  const double framePixels = width > 0 && height > 0 ? static_cast<double>(width) * height : 0;
  if (listing && (static_cast<int>(pages.pages.size()) >= limits.pages || pixels + framePixels > limits.pixels)) {
    listing = false;
  }
  if (!listing) {
    pages.unlisted = true;
    return;
  }
  pixels += framePixels;
  ImagePages::Page page;
  if (framePixels > 0) {
    page.width = width;
    page.height = height;
  }
  page.frameBegin = begin;
  page.frameEnd = end;
  pages.pages.push_back(page);
}

void refuseWhenNothingListed(ImagePages& pages) {
  if (!pages.pages.empty()) return;
  pages.refusal = "its first frame lies past the limits";
  pages.refusalError = EFBIG;
}

}  // namespace

bool readGifFrames(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                   ImagePages& pages, bool& stopped) {
  const auto byteAt = [&content](size_t at) { return static_cast<unsigned char>(content[at]); };
  const auto shortAt = [&byteAt](size_t at) { return static_cast<int32_t>(byteAt(at) | byteAt(at + 1) << 8); };
  if (content.size() < 13) return false;
  size_t at = 13;
  if (byteAt(10) & 0x80) at += 3u << ((byteAt(10) & 7) + 1);
  pages.frameHeader = content.substr(0, std::min(at, content.size()));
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
  bool listing = true;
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
    // The decoder makes a frame of the size its own descriptor states.
    const int32_t width = shortAt(at + 5);
    const int32_t height = shortAt(at + 7);
    const unsigned char flags = byteAt(at + 9);
    at += 10;
    if (flags & 0x80) at += 3u << ((flags & 7) + 1);
    at += 1;  // the LZW code size
    // A frame that runs past the end of the file is handed over as far as it
    // goes; its decoder tells whether it can be read.
    const bool whole = skipSubBlocks();
    listFrame(limits, width, height, frameBegin, std::min(at, content.size()), pixels, listing, pages);
    if (!whole) break;
  }
  if (pages.count == 0) return false;
  refuseWhenNothingListed(pages);
  return true;
}

namespace {

std::string bigEndian32Bytes(uint32_t value) {
  std::string bytes;
  for (int i = 3; i >= 0; --i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// A chunk of `type` holding `data`, with its length and CRC.
std::string pngChunk(const char* type, const char* data, size_t size) {
  std::string chunk = bigEndian32Bytes(static_cast<uint32_t>(size));
  chunk.append(type, 4);
  chunk.append(data, size);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  return chunk + bigEndian32Bytes(static_cast<uint32_t>(crc));
}

constexpr size_t PNG_SIGNATURE_SIZE = 8;
constexpr size_t PNG_HEADER_SIZE = 13;
// Chunks before the first image that a frame decoded on its own takes along:
// those that change how its pixels read, each no larger than a full palette.
const char* const PNG_FRAME_CHUNKS[] = {"PLTE", "tRNS", "pHYs"};
constexpr uint32_t MAX_PNG_FRAME_CHUNK = 768;

bool isFrameChunk(const std::string& content, size_t typeAt, uint32_t length) {
  if (length > MAX_PNG_FRAME_CHUNK) return false;
  for (const char* type : PNG_FRAME_CHUNKS) {
    if (content.compare(typeAt, 4, type) == 0) return true;
  }
  return false;
}

}  // namespace

// libpng takes the size from the first IHDR chunk, whatever chunks stand
// before it, and decodes the image of its IDAT chunks alone. The frames of an
// animation (an fcTL chunk with its fdAT chunks) are pages of their own, each
// of the size its fcTL states; the fcTL standing before the IDAT chunks tells
// of the image itself.
bool readPngPages(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                  ImagePages& pages, bool& stopped) {
  bool headerRead = false;
  bool imageSeen = false;
  size_t frame = 0;  // where the frame being walked begins; 0: none
  size_t frameEnd = 0;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  double pixels = 0;
  bool listing = true;
  const auto endFrame = [&]() {
    if (frame != 0) listFrame(limits, frameWidth, frameHeight, frame, frameEnd, pixels, listing, pages);
    frame = 0;
  };
  unsigned step = 0;
  for (size_t at = PNG_SIGNATURE_SIZE; at + 12 <= content.size();) {
    if (stopAsked(stopRequested, ++step)) {
      stopped = true;
      return false;
    }
    const uint32_t length = bigEndian32At(content, at);
    // The decoder refuses a chunk longer than 2^31 - 1 bytes.
    if (length > INT32_MAX || length > content.size() - at - 12) break;
    const size_t typeAt = at + 4;
    const size_t dataAt = at + 8;
    const size_t next = dataAt + length + 4;
    if (!headerRead) {
      if (content.compare(typeAt, 4, "IHDR") == 0) {
        if (length != PNG_HEADER_SIZE) return false;
        const uint32_t width = bigEndian32At(content, dataAt);
        const uint32_t height = bigEndian32At(content, dataAt + 4);
        if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
        headerRead = true;
        pages.frameHeader = content.substr(0, PNG_SIGNATURE_SIZE) + content.substr(at, next - at);
        // The image itself is the first page, decoded from the file.
        ++pages.count;
        ImagePages::Page page;
        page.width = static_cast<int32_t>(width);
        page.height = static_cast<int32_t>(height);
        pixels = static_cast<double>(width) * height;
        if (pixels > limits.pixels) {
          pages.refusal = "it holds more pixels than the limit";
          pages.refusalError = EFBIG;
          return true;
        }
        pages.pages.push_back(page);
      } else if (content.compare(typeAt, 4, "IDAT") == 0) {
        // The decoder refuses an image without a header.
        return false;
      }
    } else if (content.compare(typeAt, 4, "IDAT") == 0) {
      imageSeen = true;
    } else if (content.compare(typeAt, 4, "fcTL") == 0) {
      endFrame();
      if (imageSeen) {
        frame = at;
        frameEnd = next;
        const bool sized = length >= 26;
        const uint32_t width = sized ? bigEndian32At(content, dataAt + 4) : 0;
        const uint32_t height = sized ? bigEndian32At(content, dataAt + 8) : 0;
        frameWidth = width <= INT32_MAX ? static_cast<int32_t>(width) : 0;
        frameHeight = height <= INT32_MAX ? static_cast<int32_t>(height) : 0;
      }
    } else if (content.compare(typeAt, 4, "fdAT") == 0) {
      if (frame != 0) frameEnd = next;
    } else if (content.compare(typeAt, 4, "IEND") == 0) {
      break;
    } else if (!imageSeen && isFrameChunk(content, typeAt, length)) {
      pages.frameHeader += content.substr(at, next - at);
    }
    at = next;
  }
  if (!headerRead) return false;
  endFrame();
  return true;
}

std::string pngFrameFile(const std::string& content, const ImagePages& pages, const ImagePages::Page& page) {
  // The header chunk stating the frame's size.
  const size_t headerData = PNG_SIGNATURE_SIZE + 8;
  std::string header = pages.frameHeader.substr(headerData, PNG_HEADER_SIZE);
  header.replace(0, 8, bigEndian32Bytes(static_cast<uint32_t>(page.width)) +
                           bigEndian32Bytes(static_cast<uint32_t>(page.height)));
  std::string file = pages.frameHeader.substr(0, PNG_SIGNATURE_SIZE) + pngChunk("IHDR", header.data(), header.size()) +
                     pages.frameHeader.substr(headerData + PNG_HEADER_SIZE + 4);
  // Each fdAT chunk of the frame as an IDAT chunk: its data after the sequence
  // number.
  for (size_t at = static_cast<size_t>(page.frameBegin); at + 12 <= page.frameEnd;) {
    const uint32_t length = bigEndian32At(content, at);
    if (content.compare(at + 4, 4, "fdAT") == 0 && length >= 4) {
      file += pngChunk("IDAT", content.data() + at + 12, length - 4);
    }
    at += 12 + static_cast<size_t>(length);
  }
  return file + pngChunk("IEND", "", 0);
}

}  // namespace detail
}  // namespace ocr_core

#include "src/dlp/cap/ocr/ImagePages.h"

#include <allheaders.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/dlp/cap/ocr/ImagePageReaders.h"

namespace ocr_core {
namespace detail {

namespace {

// ---- JPEG 2000

// openjpeg decodes the size the codestream's SIZ marker states: the image
// area (Xsiz - XOsiz) x (Ysiz - YOsiz). Of a JP2 file it reads the top-level
// boxes in order (the signature box, the file type box, then any boxes up to
// the first codestream box, which must follow a header box), takes the first
// image header box of the first header box, and refuses a file whose image
// header disagrees with its codestream.
struct Jp2Size {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t components = 0;
};

// A box header at `at` within `end`: where its type, its data and the box end
// lie; false when it cannot be read as the decoder reads it.
bool jp2Box(const std::string& content, size_t at, size_t end, size_t& typeAt, size_t& dataAt, size_t& boxEnd) {
  if (at + 8 > end) return false;
  uint64_t length = bigEndian32At(content, at);
  typeAt = at + 4;
  dataAt = at + 8;
  if (length == 1) {
    // An extended length; the decoder takes none beyond 32 bits.
    if (at + 16 > end || bigEndian32At(content, at + 8) != 0) return false;
    length = bigEndian32At(content, at + 12);
    dataAt = at + 16;
  } else if (length == 0) {
    // To the end: only a codestream box may say so.
    if (content.compare(typeAt, 4, "jp2c") != 0) return false;
    length = end - at;
  }
  if (length < dataAt - at || length > end - at) return false;
  boxEnd = at + static_cast<size_t>(length);
  return true;
}

uint32_t bigEndian16At(const std::string& content, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(content[at])) << 8 |
         static_cast<unsigned char>(content[at + 1]);
}

// The SIZ marker of the codestream at `at`; false when there is none.
bool jp2CodestreamSize(const std::string& content, size_t at, Jp2Size& size) {
  // SOC, then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, four tile fields, Csiz.
  if (at + 42 > content.size() || content.compare(at, 4, "\xff\x4f\xff\x51") != 0) return false;
  const uint32_t x1 = bigEndian32At(content, at + 8);
  const uint32_t y1 = bigEndian32At(content, at + 12);
  const uint32_t x0 = bigEndian32At(content, at + 16);
  const uint32_t y0 = bigEndian32At(content, at + 20);
  if (x0 >= x1 || y0 >= y1) return false;
  size.width = x1 - x0;
  size.height = y1 - y0;
  size.components = bigEndian16At(content, at + 40);
  return true;
}

// The first image header box inside the header box whose data lies at
// [dataAt, end); false when there is none.
bool jp2ImageHeader(const std::string& content, size_t dataAt, size_t end, Jp2Size& header) {
  for (size_t at = dataAt; at < end;) {
    size_t typeAt = 0;
    size_t innerData = 0;
    size_t innerEnd = 0;
    if (!jp2Box(content, at, end, typeAt, innerData, innerEnd) || content.compare(typeAt, 4, "jp2c") == 0) {
      return false;
    }
    if (content.compare(typeAt, 4, "ihdr") == 0) {
      if (innerEnd - innerData != 14) return false;
      header.height = bigEndian32At(content, innerData);
      header.width = bigEndian32At(content, innerData + 4);
      header.components = bigEndian16At(content, innerData + 8);
      return true;
    }
    at = innerEnd;
  }
  return false;
}

// The size of a JP2 file or a bare codestream; false when the decoder cannot
// read it, a refusal when it is not to be decoded. `stopRequested` is asked
// while the boxes are walked.
bool readJp2Size(const std::string& content, const std::function<bool()>& stopRequested, Jp2Size& size,
                 std::string& refusal, bool& stopped) {
  if (content.compare(0, 4, "\xff\x4f\xff\x51") == 0) return jp2CodestreamSize(content, 0, size);
  bool headerRead = false;
  Jp2Size header;
  size_t at = 0;
  for (unsigned index = 0;; ++index) {
    if (stopAsked(stopRequested, index + 1)) {
      stopped = true;
      return false;
    }
    size_t typeAt = 0;
    size_t dataAt = 0;
    size_t boxEnd = 0;
    if (!jp2Box(content, at, content.size(), typeAt, dataAt, boxEnd)) return false;
    if ((index == 0 && content.compare(typeAt, 4, "jP  ") != 0) ||
        (index == 1 && content.compare(typeAt, 4, "ftyp") != 0)) {
      return false;
    }
    if (content.compare(typeAt, 4, "jp2c") == 0) {
      if (!headerRead || !jp2CodestreamSize(content, dataAt, size)) return false;
      break;
    }
    if (!headerRead && content.compare(typeAt, 4, "jp2h") == 0) {
      // The decoder refuses a header box without an image header.
      if (!jp2ImageHeader(content, dataAt, boxEnd, header)) return false;
      headerRead = true;
    }
    at = boxEnd;
  }
  if (header.width != size.width || header.height != size.height || header.components != size.components) {
    refusal = "its header box and its codestream disagree on its size";
  }
  return true;
}

// ---- BMP

// The BMP decoder takes the width and height from the header's fields: a
// width below 1 is refused, a negative height is an image of that many rows
// stored top down.
bool readBmpSize(const std::string& content, int32_t& width, int32_t& height) {
  if (content.size() < 26) return false;
  const auto int32At = [&content](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(content[at + i]);
    return static_cast<int32_t>(value);
  };
  width = int32At(18);
  height = int32At(22);
  if (width < 1 || height == 0 || height == INT32_MIN) return false;
  if (height < 0) height = -height;
  return true;
}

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

// The one page of an image of another format, within the pixels.
void listSinglePage(const PageLimits& limits, int32_t width, int32_t height, ImagePages& pages) {
  pages.count = 1;
  if (static_cast<double>(width) * height > limits.pixels) {
    pages.refusal = "it holds more pixels than the limit";
    pages.refusalError = EFBIG;
    return;
  }
  ImagePages::Page page;
  page.width = width;
  page.height = height;
  pages.pages.push_back(page);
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
  switch (format) {
    case IFF_GIF:
      return readGifFrames(content, limits, stopRequested, pages, stopped);
    case IFF_PNG:
      return readPngPages(content, limits, stopRequested, pages, stopped);
    case IFF_JP2: {
      Jp2Size size;
      std::string refusal;
      if (!readJp2Size(content, stopRequested, size, refusal, stopped) || size.width > INT32_MAX ||
          size.height > INT32_MAX) {
        return false;
      }
      if (refusal.empty() && size.components > MAX_JPEG2000_COMPONENTS) {
        refusal = "it holds more than " + std::to_string(MAX_JPEG2000_COMPONENTS) + " components";
      }
      if (!refusal.empty()) {
        pages.count = 1;
        pages.refusal = refusal;
        pages.refusalError = EFBIG;
        return true;
      }
      listSinglePage(limits, static_cast<int32_t>(size.width), static_cast<int32_t>(size.height), pages);
      return true;
    }
    case IFF_BMP: {
      int32_t width = 0;
      int32_t height = 0;
      if (!readBmpSize(content, width, height)) return false;
      listSinglePage(limits, width, height, pages);
      return true;
    }
    case IFF_JFIF_JPEG: {
      const int scans = jpegScans(content, MAX_JPEG_SCANS, stopRequested, stopped);
      if (stopped) return false;
      if (scans > MAX_JPEG_SCANS) {
        pages.refusal = "it holds more than " + std::to_string(MAX_JPEG_SCANS) + " scans";
        pages.refusalError = EFBIG;
        pages.count = 1;
        return true;
      }
      break;
    }
    case IFF_PNM:
    case IFF_WEBP:
    case IFF_SPIX:
      break;
    default:
      // PostScript and PDF: Leptonica decodes neither.
      return false;
  }
  // JPEG, PNM, WebP and Leptonica's own serialised images: Leptonica reads
  // their header with the very reader its decoder starts with (libjpeg's
  // header read, its PNM header parser, libwebp's feature read, the serialised
  // header's fields).
  l_int32 width = 0;
  l_int32 height = 0;
  if (pixReadHeaderMem(data, content.size(), &format, &width, &height, nullptr, nullptr, nullptr) != 0 || width <= 0 ||
      height <= 0) {
    return false;
  }
  listSinglePage(limits, width, height, pages);
  return true;
}

std::string frameFile(const std::string& content, const ImagePages& pages, const ImagePages::Page& page) {
  if (page.frameEnd == 0 || page.frameEnd > content.size() || page.frameBegin >= page.frameEnd) return std::string();
  if (pages.format == IFF_PNG) return pngFrameFile(content, pages, page);
  // A GIF: the screen, the frame, the trailer.
  return pages.frameHeader +
         content.substr(static_cast<size_t>(page.frameBegin), static_cast<size_t>(page.frameEnd - page.frameBegin)) +
         "\x3b";
}

Pix* decodeListedPage(const std::string& content, const ImagePages& pages, const ImagePages::Page& page) {
  if (page.frameEnd != 0) {
    const std::string frame = frameFile(content, pages, page);
    if (frame.empty()) return nullptr;
    return pixReadMem(reinterpret_cast<const l_uint8*>(frame.data()), frame.size());
  }
  const l_uint8* data = reinterpret_cast<const l_uint8*>(content.data());
  if (!L_FORMAT_IS_TIFF(pages.format)) return pixReadMem(data, content.size());
  // Straight to the page's directory, rather than walking the chain to it.
  size_t offset = static_cast<size_t>(page.directory);
  return pixReadMemFromMultipageTiff(data, content.size(), &offset);
}

bool decodedWithinBudget(const ImagePages::Page& page, int64_t width, int64_t height) {
  const bool upright = width <= page.width && height <= page.height;
  const bool turned = width <= page.height && height <= page.width;
  return width > 0 && height > 0 && (upright || turned);
}

}  // namespace detail
}  // namespace ocr_core

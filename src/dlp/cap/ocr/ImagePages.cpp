#include "src/dlp/cap/ocr/ImagePages.h"

#include <allheaders.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace ocr_core {
namespace detail {

namespace {

// How often long walks ask whether to stop: every so many steps.
constexpr unsigned STOP_CHECK_STEPS = 256;
// Directories counted past the page limit, to tell how many pages there are.
constexpr int MAX_COUNTED_PAST_LIMIT = 65536;
// Frames of an animated PNG counted at most.
constexpr uint32_t MAX_COUNTED_FRAMES = 1u << 20;
// The directory entries libtiff reads in one directory at most.
constexpr uint64_t MAX_TIFF_ENTRIES = 4096;

bool stopAsked(const std::function<bool()>& stopRequested, unsigned step) {
  return step % STOP_CHECK_STEPS == 0 && stopRequested && stopRequested();
}

// ---- TIFF

// Reads unsigned numbers of the file's byte order; out-of-range reads give 0
// and clear `ok`.
class TiffBytes {
 public:
  TiffBytes(const std::string& content, bool bigEndian) : content_(content), bigEndian_(bigEndian) {}
  uint64_t number(uint64_t at, int size, bool& ok) const {
    if (at > content_.size() || static_cast<uint64_t>(size) > content_.size() - at) {
      ok = false;
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      const uint64_t byte = static_cast<unsigned char>(content_[at + (bigEndian_ ? i : size - 1 - i)]);
      value = value << 8 | byte;
    }
    return value;
  }
  uint64_t size() const { return content_.size(); }

 private:
  const std::string& content_;
  const bool bigEndian_;
};

// Bytes of one value of a TIFF field type; 0 for a type libtiff skips.
uint64_t tiffTypeSize(uint64_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:  // BYTE, ASCII, SBYTE, UNDEFINED
      return 1;
    case 3:
    case 8:  // SHORT, SSHORT
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:  // LONG, SLONG, FLOAT, IFD
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:  // RATIONAL, SRATIONAL, DOUBLE, LONG8, SLONG8, IFD8
      return 8;
    default:
      return 0;
  }
}

// One directory as the walk sees it.
struct TiffDirectory {
  bool readable = false;
  uint64_t width = 0;
  uint64_t height = 0;
  // What reading it costs the decoder: its entries and the values they point at.
  uint64_t bytes = 0;
  // Where its next-directory link lies, and where it leads (0: the end).
  uint64_t linkAt = 0;
  uint64_t next = 0;
  bool linkReadable = false;
};

struct TiffLayout {
  bool big = false;
  int offsetSize = 4;
  int countSize = 2;
  int entrySize = 12;
};

// The strip or tile table of a page: whether it has one, and how many pieces.
struct PieceTable {
  uint64_t count = 0;
  bool present = false;
};

uint64_t valueOf(const TiffBytes& bytes, const TiffLayout& layout, uint64_t type, uint64_t valueAt, bool& ok) {
  const uint64_t size = tiffTypeSize(type);
  if (size == 0 || size > 8) return 0;
  return bytes.number(valueAt, static_cast<int>(std::min<uint64_t>(size, layout.offsetSize)), ok);
}

TiffDirectory readTiffDirectory(const TiffBytes& bytes, const TiffLayout& layout, uint64_t at) {
  TiffDirectory directory;
  bool ok = true;
  const uint64_t entries = bytes.number(at, layout.countSize, ok);
  if (!ok) return directory;
  const uint64_t entriesAt = at + layout.countSize;
  if (entries > (bytes.size() - entriesAt) / layout.entrySize) return directory;
  directory.linkAt = entriesAt + entries * layout.entrySize;
  directory.linkReadable = true;
  directory.next = bytes.number(directory.linkAt, layout.offsetSize, directory.linkReadable);
  directory.bytes = layout.countSize + entries * layout.entrySize + layout.offsetSize;
  if (entries == 0 || entries > MAX_TIFF_ENTRIES) return directory;

  uint64_t samples = 1;
  uint64_t planar = 1;
  uint64_t tileWidth = 0;
  uint64_t tileHeight = 0;
  PieceTable strips;
  PieceTable tiles;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t entry = entriesAt + i * layout.entrySize;
    const uint64_t tag = bytes.number(entry, 2, ok);
    const uint64_t type = bytes.number(entry + 2, 2, ok);
    const uint64_t count = bytes.number(entry + 4, layout.big ? 8 : 4, ok);
    const uint64_t field = entry + 4 + (layout.big ? 8 : 4);
    const uint64_t typeSize = tiffTypeSize(type);
    const bool inline_ = typeSize != 0 && count <= static_cast<uint64_t>(layout.offsetSize) / typeSize;
    const uint64_t valueAt = inline_ ? field : bytes.number(field, layout.offsetSize, ok);
    // Values the decoder reads apart from the entry; what lies past the end of
    // the file cannot be read, so costs nothing.
    if (!inline_ && typeSize != 0) {
      const uint64_t wanted = count > bytes.size() / typeSize ? bytes.size() : count * typeSize;
      directory.bytes += std::min(wanted, valueAt < bytes.size() ? bytes.size() - valueAt : 0);
    }
    const uint64_t value = count >= 1 ? valueOf(bytes, layout, type, valueAt, ok) : 0;
    const PieceTable table{count, true};
    switch (tag) {
      case 256:
        directory.width = value;
        break;
      case 257:
        directory.height = value;
        break;
      case 273:
        strips = table;
        break;
      case 277:
        samples = value;
        break;
      case 284:
        planar = value;
        break;
      case 322:
        tileWidth = value;
        break;
      case 323:
        tileHeight = value;
        break;
      case 324:
        tiles = table;
        break;
      default:
        break;
    }
  }
  if (!ok || directory.width == 0 || directory.height == 0 || directory.width > INT32_MAX ||
      directory.height > INT32_MAX) {
    return directory;
  }
  // A real encoder writes at most one strip per row (and plane), and tiles
  // only to cover the page: more is a table made to be read again and again.
  const uint64_t planes = planar == 2 ? std::max<uint64_t>(1, std::min<uint64_t>(samples, 16)) : 1;
  if (tiles.present) {
    if (tileWidth == 0 || tileHeight == 0 || tiles.count == 0) return directory;
    const uint64_t across = (directory.width + tileWidth - 1) / tileWidth;
    const uint64_t down = (directory.height + tileHeight - 1) / tileHeight;
    if (tiles.count > across * down * planes) return directory;
  } else if (!strips.present || strips.count == 0 || strips.count > directory.height * planes) {
    return directory;
  }
  directory.readable = true;
  return directory;
}

// The directory after the one at `at`, read from its entry count alone; false
// when the directory runs past the end of the file.
bool hopTiffDirectory(const TiffBytes& bytes, const TiffLayout& layout, uint64_t at, uint64_t& next) {
  bool ok = true;
  const uint64_t entries = bytes.number(at, layout.countSize, ok);
  if (!ok || entries > (bytes.size() - at - layout.countSize) / layout.entrySize) return false;
  next = bytes.number(at + layout.countSize + entries * layout.entrySize, layout.offsetSize, ok);
  return ok;
}

bool readTiffPages(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                   ImagePages& pages, bool& stopped) {
  if (content.size() < 8) return false;
  const TiffBytes bytes(content, content[0] == 'M');
  bool ok = true;
  TiffLayout layout;
  layout.big = bytes.number(2, 2, ok) == 43;
  if (layout.big) {
    layout.offsetSize = 8;
    layout.countSize = 8;
    layout.entrySize = 20;
  }
  uint64_t next = bytes.number(layout.big ? 8 : 4, layout.offsetSize, ok);
  if (!ok) return false;

  std::unordered_set<uint64_t> visited;
  double pixels = 0;
  uint64_t directoryBytes = 0;
  uint64_t firstBytes = 0;
  uint64_t lastListedLink = 0;
  bool listing = true;
  for (unsigned step = 1; next != 0; ++step) {
    if (stopAsked(stopRequested, step)) {
      stopped = true;
      return false;
    }
    if (next >= content.size() || !visited.insert(next).second) {
      // A link to nowhere, or back into the chain: what it was to lead to cannot
      // be read.
      pages.unlisted = true;
      break;
    }
    if (!listing) {
      // Past the limits the pages are only counted.
      ++pages.count;
      if (pages.count >= limits.pages + MAX_COUNTED_PAST_LIMIT || !hopTiffDirectory(bytes, layout, next, next)) break;
      continue;
    }
    const TiffDirectory directory = readTiffDirectory(bytes, layout, next);
    const double pagePixels = directory.readable ? static_cast<double>(directory.width) * directory.height : 0;
    if (pages.pages.empty()) firstBytes = directory.bytes;
    // The decoder opens the file anew for each page and reads the first
    // directory, the page's own and the one after it.
    const uint64_t cost = firstBytes + 2 * directory.bytes;
    ++pages.count;
    if (static_cast<int>(pages.pages.size()) >= limits.pages || pixels + pagePixels > limits.pixels ||
        directoryBytes + cost > limits.directoryBytes) {
      listing = false;
      pages.unlisted = true;
    } else {
      pixels += pagePixels;
      directoryBytes += cost;
      ImagePages::Page page;
      page.directory = next;
      if (directory.readable) {
        page.width = static_cast<int32_t>(directory.width);
        page.height = static_cast<int32_t>(directory.height);
      }
      pages.pages.push_back(page);
      lastListedLink = directory.linkReadable ? directory.linkAt : 0;
    }
    // A directory that runs past the end of the file has no link to follow.
    if (!directory.linkReadable) break;
    next = directory.next;
  }
  if (pages.unlisted && lastListedLink != 0) {
    pages.chainCut = lastListedLink;
    pages.chainCutBytes = layout.offsetSize;
  }
  if (pages.pages.empty()) {
    pages.refusal = "its first page lies past the limits";
    pages.refusalError = EFBIG;
  }
  return true;
}

// ---- GIF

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

// ---- PNG

// Frames of an animated PNG besides its default image: they are not read.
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

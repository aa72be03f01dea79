#include "src/dlp/cap/ocr/ImagePageReaders.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

namespace ocr_core {
namespace detail {

namespace {

// Directories counted past the page limit, to tell how many pages there are.
constexpr int MAX_COUNTED_PAST_LIMIT = 65536;
// The directory entries libtiff reads in one directory at most.
constexpr uint64_t MAX_TIFF_ENTRIES = 4096;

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

// The image width or length of an entry as libtiff takes it: one value of an
// integer type, not negative, within 32 bits; false when libtiff refuses it,
// and with it the directory.
bool tiffSizeOf(const TiffBytes& bytes, uint64_t type, uint64_t count, uint64_t valueAt, uint64_t& size) {
  if (count != 1) return false;
  int width = 0;
  bool isSigned = false;
  switch (type) {
    case 6:  // SBYTE
      isSigned = true;
      // fall through
    case 1:  // BYTE
      width = 1;
      break;
    case 8:  // SSHORT
      isSigned = true;
      // fall through
    case 3:  // SHORT
      width = 2;
      break;
    case 9:  // SLONG
      isSigned = true;
      // fall through
    case 4:
    case 13:  // LONG, IFD
      width = 4;
      break;
    case 17:  // SLONG8
      isSigned = true;
      // fall through
    case 16:
    case 18:  // LONG8, IFD8
      width = 8;
      break;
    default:
      return false;
  }
  bool ok = true;
  size = bytes.number(valueAt, width, ok);
  if (!ok || (isSigned && (size >> (8 * width - 1)) != 0)) return false;
  return size <= UINT32_MAX;
}

// The tags whose first entry the walk reads; libtiff takes the first of
// repeated entries and ignores the others.
enum TiffTagIndex { WIDTH, LENGTH, STRIPS, SAMPLES, PLANAR, TILE_WIDTH, TILE_LENGTH, TILES, READ_TAGS };

int tiffTagIndex(uint64_t tag) {
  switch (tag) {
    case 256:
      return WIDTH;
    case 257:
      return LENGTH;
    case 273:
      return STRIPS;
    case 277:
      return SAMPLES;
    case 284:
      return PLANAR;
    case 322:
      return TILE_WIDTH;
    case 323:
      return TILE_LENGTH;
    case 324:
      return TILES;
    default:
      return -1;
  }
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
  bool seen[READ_TAGS] = {};
  bool sizeReadable = true;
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
    const int index = tiffTagIndex(tag);
    if (index < 0 || seen[index]) continue;
    seen[index] = true;
    const uint64_t value = count >= 1 ? valueOf(bytes, layout, type, valueAt, ok) : 0;
    const PieceTable table{count, true};
    switch (index) {
      case WIDTH:
        sizeReadable = tiffSizeOf(bytes, type, count, valueAt, directory.width) && sizeReadable;
        break;
      case LENGTH:
        sizeReadable = tiffSizeOf(bytes, type, count, valueAt, directory.height) && sizeReadable;
        break;
      case STRIPS:
        strips = table;
        break;
      case SAMPLES:
        samples = value;
        break;
      case PLANAR:
        planar = value;
        break;
      case TILE_WIDTH:
        tileWidth = value;
        break;
      case TILE_LENGTH:
        tileHeight = value;
        break;
      case TILES:
        tiles = table;
        break;
      default:
        break;
    }
  }
  if (!sizeReadable) return directory;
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

}  // namespace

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

}  // namespace detail
}  // namespace ocr_core

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Pix;

// What an image file holds, read from its bytes alone before any decoder runs:
// its format, its pages (TIFF) or frames (GIF, animated PNG) with their sizes,
// and whatever makes decoding it cost more than its pixels. The decoders read
// every frame of a GIF, walk TIFF directories from the first and decode every
// scan of a JPEG; a small crafted file can make each of them work for minutes or
// take gigabytes, so what they are given is decided here first. Each size is
// read from the bytes the way the format's decoder reads it (the first of
// repeated TIFF entries, the JPEG 2000 header box and codestream, the PNG
// header chunk wherever it stands, the BMP header fields), and a decoded page
// is held to it (decodedWithinBudget).
namespace ocr_core {
namespace detail {

// How much of an image is taken.
struct PageLimits {
  // Pages listed at most.
  int pages = 0;
  // Pixels over the pages or frames listed, each decoded on its own.
  double pixels = 0;
  // Bytes of TIFF directories (entries and the values they point at, strip
  // tables included) the decoder reads for the pages listed; it reads the
  // first directory, the page's own and the next one for each page.
  uint64_t directoryBytes = 0;
};

// A JPEG with more scans than this is not decoded: each scan makes the decoder
// pass over the whole image again, and real encoders write a dozen at most.
constexpr int MAX_JPEG_SCANS = 100;
// Bytes of TIFF directories read at most for one image (see PageLimits).
constexpr uint64_t MAX_TIFF_DIRECTORY_BYTES = uint64_t(64) << 20;

// A JPEG 2000 image of more components than this is not decoded: its decoder
// holds every component at full size before the page is made of at most four.
constexpr int MAX_JPEG2000_COMPONENTS = 4;

struct ImagePages {
  // Leptonica's file format (IFF_...), IFF_UNKNOWN when none is recognised.
  int format = 0;
  struct Page {
    // 0 x 0: a page whose directory cannot be read; it is skipped.
    int32_t width = 0;
    int32_t height = 0;
    // Where the page's directory begins (TIFF only).
    uint64_t directory = 0;
    // A frame decoded on its own (GIF, animated PNG): where its bytes lie in
    // the file; both 0 for a page decoded from the file as it is.
    uint64_t frameBegin = 0;
    uint64_t frameEnd = 0;
  };
  // The pages to decode, in order: within the page limit, the pixel budget and
  // the directory budget.
  std::vector<Page> pages;
  // The pages or frames the image holds as far as they were counted (at least
  // those listed).
  int count = 0;
  // Pages or frames exist that are not listed (past a limit, behind a
  // directory link that leads nowhere).
  bool unlisted = false;
  // Where the TIFF directory chain is to be cut (the next-directory link of the
  // last page listed, written as zero before decoding), so that the decoder,
  // which walks the chain whenever it opens the file, walks no further than
  // the pages listed; 0 when nothing is cut.
  uint64_t chainCut = 0;
  int chainCutBytes = 0;
  // What every frame decoded on its own begins with: a GIF's screen and
  // colour table; an animated PNG's signature, header and palette chunks. A
  // GIF's decoder keeps every frame and extension block of what it is given,
  // and a PNG's decodes only the first image: each frame is handed over alone.
  std::string frameHeader;
  // Why nothing of the image is decoded (logged by the caller), empty when it
  // is; with it the errno the refusal is logged with.
  std::string refusal;
  int refusalError = 0;
};

// Reads what `content` holds within `limits`. False when it is no image of a
// format Leptonica reads or its first header cannot be read (nothing to
// decode); a refused image gives true with `refusal` set. `stopRequested` is
// asked while long walks go on; a stop gives false with `stopped`.
bool readImagePages(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                    ImagePages& pages, bool& stopped);

// The bytes of a frame page as a file of its own, as its decoder is given
// them; empty for a page decoded from the file as it is.
std::string frameFile(const std::string& content, const ImagePages& pages, const ImagePages::Page& page);

// `page` of `content` (whose pages `pages` lists) decoded; null when it cannot
// be. The caller owns the image, and holds it to the page's budget.
Pix* decodeListedPage(const std::string& content, const ImagePages& pages, const ImagePages::Page& page);

// Whether a page decoded at `width` x `height` lies within what was budgeted
// for it: each side within the budgeted sides, turned or not (a TIFF page may
// be turned by its orientation). A larger page is not read.
bool decodedWithinBudget(const ImagePages::Page& page, int64_t width, int64_t height);

}  // namespace detail
}  // namespace ocr_core

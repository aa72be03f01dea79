// The sizes budgeted for the pages of an image file against what the decoders
// make of them: the input is the file (any format Leptonica reads; TIFF
// directories with repeated entries, JPEG 2000 boxes and codestreams, PNG
// chunks before the header, BMP header fields and the frames of GIFs and
// animated PNGs are the point), its pages read from its bytes within small
// limits, and every page listed decoded as the OCR engine decodes it.
//
// For any input, no decoded page is larger than its budget (turned or not),
// the pages listed hold no more pixels than the limit and no more than the
// page limit, and a refused image lists none. A reader that budgets a page
// smaller than its decoder makes it shows here as a broken promise, or as a
// decode past the memory or time limits.

#include <allheaders.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/ocr/ImagePages.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qvp_fuzz::addDefaultFlag(argc, argv, "-max_len=65536");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)quiet;
  const std::string content(reinterpret_cast<const char*>(data), size);
  ocr_core::detail::PageLimits limits;
  limits.pages = 6;
  limits.pixels = 1 << 20;
  limits.directoryBytes = 1 << 20;
  ocr_core::detail::ImagePages pages;
  bool stopped = false;
  if (!ocr_core::detail::readImagePages(content, limits, nullptr, pages, stopped)) {
    FUZZ_REQUIRE(!stopped);
    return 0;
  }
  if (!pages.refusal.empty()) FUZZ_REQUIRE(pages.pages.empty());
  FUZZ_REQUIRE(static_cast<int>(pages.pages.size()) <= limits.pages);
  FUZZ_REQUIRE(pages.count >= static_cast<int>(pages.pages.size()));
  double pixels = 0;
  for (const ocr_core::detail::ImagePages::Page& page : pages.pages) {
    FUZZ_REQUIRE(page.width >= 0 && page.height >= 0);
    pixels += static_cast<double>(page.width) * page.height;
  }
  FUZZ_REQUIRE(pixels <= limits.pixels);
  for (const ocr_core::detail::ImagePages::Page& page : pages.pages) {
    // The engine skips a page it could not size, as it does here.
    if (page.width == 0 || page.height == 0) continue;
    Pix* decoded = ocr_core::detail::decodeListedPage(content, pages, page);
    if (decoded == nullptr) continue;
    FUZZ_REQUIRE(ocr_core::detail::decodedWithinBudget(page, pixGetWidth(decoded), pixGetHeight(decoded)));
    pixDestroy(&decoded);
  }
  return 0;
}

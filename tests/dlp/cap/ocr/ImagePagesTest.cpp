#include "src/dlp/cap/ocr/ImagePages.h"

#include <allheaders.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/dlp/cap/ocr/OcrCraftedImages.h"

namespace {

using ocr_core::detail::ImagePages;
using ocr_core::detail::PageLimits;

// A comment extension of `blocks` one-byte sub-blocks.
std::string commentOfOneByteBlocks(int blocks) {
  std::string comment("\x21\xfe", 2);
  for (int i = 0; i < blocks; ++i) comment += std::string("\x01x", 2);
  return comment + std::string(1, '\0');
}

// The GIF decoder keeps every frame and every extension block of what it is
// given: a GIF is handed over as its screen and first frame alone, whatever
// extensions and frames stand before or after that frame.
TEST(ImagePages, AGifIsDecodedFromItsScreenAndFirstFrameAlone) {
  const std::string oneFrame = ocr_test::gifOfFrames(1, 1, 1, 1);
  const std::string threeFrames = ocr_test::gifOfFrames(1, 1, 3, 1);
  const size_t screenEnd = 13 + 6;
  const size_t frameLength = 10 + 5;
  struct Case {
    const char* name;
    std::string content;
    int frames;
  };
  const Case cases[] = {
      {"one frame", oneFrame, 1},
      {"three frames", threeFrames, 3},
      {"comments before and after the first frame",
       threeFrames.substr(0, screenEnd) + commentOfOneByteBlocks(100000) + threeFrames.substr(screenEnd, frameLength) +
           commentOfOneByteBlocks(100000) + threeFrames.substr(screenEnd + frameLength),
       3},
  };
  PageLimits limits;
  limits.pages = 1000;
  limits.pixels = 1e8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePages pages;
    bool stopped = false;
    ASSERT_TRUE(ocr_core::detail::readImagePages(c.content, limits, nullptr, pages, stopped));
    EXPECT_EQ(pages.format, IFF_GIF);
    EXPECT_EQ(pages.count, c.frames);
    EXPECT_EQ(pages.decodedInstead, oneFrame);
    EXPECT_EQ(pages.unlisted, c.frames > 1);
  }
}

}  // namespace

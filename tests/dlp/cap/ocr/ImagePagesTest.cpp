#include "src/dlp/cap/ocr/ImagePages.h"

#include <allheaders.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
// given: each frame is handed over alone, after the screen, whatever
// extensions and frames stand before or after it.
TEST(ImagePages, EachGifFrameIsDecodedFromTheScreenAndItselfAlone) {
  const std::string oneFrame = ocr_test::gifOfFrames(1, 1, 1, 1);
  const std::string threeFrames = ocr_test::gifOfFrames(1, 1, 3, 1);
  const size_t screenEnd = 13 + 6;
  const size_t frameLength = 10 + 5;
  struct Case {
    const char* name;
    std::string content;
    size_t frames;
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
    EXPECT_EQ(pages.count, static_cast<int>(c.frames));
    ASSERT_EQ(pages.pages.size(), c.frames);
    for (const ImagePages::Page& page : pages.pages) {
      EXPECT_EQ(ocr_core::detail::frameFile(c.content, pages, page), oneFrame);
    }
    EXPECT_FALSE(pages.unlisted);
  }
}

// What the pages of `content` are within `limits`; fails the test when the
// bytes are no image.
ImagePages pagesOf(const std::string& content, const PageLimits& limits) {
  ImagePages pages;
  bool stopped = false;
  EXPECT_TRUE(ocr_core::detail::readImagePages(content, limits, nullptr, pages, stopped));
  EXPECT_FALSE(stopped);
  return pages;
}

PageLimits defaultLimits() {
  PageLimits limits;
  limits.pages = 1000;
  limits.pixels = 1e8;
  limits.directoryBytes = ocr_core::detail::MAX_TIFF_DIRECTORY_BYTES;
  return limits;
}

// The size the decoder gives a page, as "W x H"; "none" when it gives none.
std::string decodedSize(Pix* decoded) {
  const std::string size =
      decoded == nullptr ? "none" : std::to_string(pixGetWidth(decoded)) + " x " + std::to_string(pixGetHeight(decoded));
  pixDestroy(&decoded);
  return size;
}

std::string budgetedSize(const ImagePages::Page& page) {
  return std::to_string(page.width) + " x " + std::to_string(page.height);
}

// libtiff takes the first of repeated directory entries and ignores the rest:
// the page is budgeted at the size the decoder makes it.
TEST(ImagePages, ATiffPageIsBudgetedAtTheFirstOfRepeatedSizeEntries) {
  using ocr_test::TiffEntry;
  const TiffEntry widthOne{ocr_test::TIFF_IMAGE_WIDTH, ocr_test::TIFF_LONG, 1, 1};
  const TiffEntry lengthOne{ocr_test::TIFF_IMAGE_LENGTH, ocr_test::TIFF_LONG, 1, 1};
  const TiffEntry lengthAsShort{ocr_test::TIFF_IMAGE_LENGTH, ocr_test::TIFF_SHORT, 1, 7};
  struct Case {
    const char* name;
    std::vector<TiffEntry> entries;
    uint32_t rows;
    std::string size;
  };
  const Case cases[] = {
      {"width 30000, then 1", ocr_test::withEntry(ocr_test::blankG4Page(30000, 1000), 1, widthOne), 1000,
       "30000 x 1000"},
      {"width 1, then 30000", ocr_test::withEntry(ocr_test::blankG4Page(30000, 1000), 0, widthOne), 1000, "1 x 1000"},
      {"length 30000, then 1", ocr_test::withEntry(ocr_test::blankG4Page(1000, 30000), 2, lengthOne), 30000,
       "1000 x 30000"},
      {"length 1, then 30000", ocr_test::withEntry(ocr_test::blankG4Page(1000, 30000), 1, lengthOne), 30000,
       "1000 x 1"},
      {"length 7 as a short at the end, after 300", ocr_test::withEntry(ocr_test::blankG4Page(64, 300), 9, lengthAsShort),
       300, "64 x 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tiff = ocr_test::tiffOfDirectories({c.entries}, c.rows);
    const ImagePages pages = pagesOf(tiff, defaultLimits());
    ASSERT_EQ(pages.pages.size(), 1u);
    EXPECT_EQ(budgetedSize(pages.pages[0]), c.size);
    size_t offset = static_cast<size_t>(pages.pages[0].directory);
    EXPECT_EQ(decodedSize(pixReadMemFromMultipageTiff(reinterpret_cast<const l_uint8*>(tiff.data()), tiff.size(),
                                                      &offset)),
              c.size);
  }
}

// Fifty pages of 10000 x 10000 sharing one strip, each stating its width again
// as 1: one page fits the pixels, the others are left.
TEST(ImagePages, PagesRepeatingTheirWidthAreCountedAgainstThePixelsAtTheFirst) {
  const ocr_test::TiffEntry widthOne{ocr_test::TIFF_IMAGE_WIDTH, ocr_test::TIFF_LONG, 1, 1};
  const std::vector<std::vector<ocr_test::TiffEntry>> directories(
      50, ocr_test::withEntry(ocr_test::blankG4Page(10000, 10000), 1, widthOne));
  const ImagePages pages = pagesOf(ocr_test::tiffOfDirectories(directories, 10000), defaultLimits());
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(budgetedSize(pages.pages[0]), "10000 x 10000");
  EXPECT_EQ(pages.count, 50);
  EXPECT_TRUE(pages.unlisted);
  EXPECT_TRUE(pages.refusal.empty()) << pages.refusal;
}

// openjpeg decodes the size the codestream's SIZ marker states, after the
// image header box inside the JP2 header box; bytes "ihdr" elsewhere (an XML
// box) mean nothing to it. A header box that disagrees with its codestream is
// refused.
TEST(ImagePages, AJpeg2000PageIsBudgetedFromItsHeaderBoxAndItsCodestream) {
  ocr_test::DrawnPage page;
  page.width = 400;
  page.height = 300;
  const std::string jp2 = ocr_test::jp2Of(page);
  ASSERT_FALSE(jp2.empty());
  const size_t codestream = ocr_test::jp2Box(jp2, "jp2c");
  ASSERT_NE(codestream, std::string::npos);
  struct Case {
    const char* name;
    std::string content;
    // The budgeted size, empty when the image is refused.
    std::string size;
  };
  const Case cases[] = {
      {"as written", jp2, "400 x 300"},
      {"an XML box holding a header of 100 x 100 before the real one", ocr_test::jp2WithDecoyHeader(jp2, 100, 100),
       "400 x 300"},
      {"a header box of 100 x 100 over a codestream of 400 x 300", ocr_test::jp2WithHeaderSize(jp2, 100, 100), ""},
      {"a header box of 400 x 301", ocr_test::jp2WithHeaderSize(jp2, 400, 301), ""},
      {"the codestream alone", jp2.substr(codestream + 8), "400 x 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePages pages = pagesOf(c.content, defaultLimits());
    EXPECT_EQ(pages.format, IFF_JP2);
    if (c.size.empty()) {
      EXPECT_TRUE(pages.pages.empty());
      EXPECT_NE(pages.refusal, "");
      continue;
    }
    ASSERT_EQ(pages.pages.size(), 1u) << pages.refusal;
    EXPECT_EQ(budgetedSize(pages.pages[0]), c.size);
    EXPECT_EQ(decodedSize(pixReadMem(reinterpret_cast<const l_uint8*>(c.content.data()), c.content.size())), c.size);
  }
}

// The BMP decoder takes the size from the header's fields (a negative height
// is a top-down image of that many rows): so does the budget, which refuses a
// BMP over the pixels without decoding it, even when its data is cut short.
TEST(ImagePages, ABmpPageIsBudgetedFromItsHeaderFields) {
  ocr_test::DrawnPage page;
  page.width = 300;
  page.height = 200;
  const std::string bmp = ocr_test::bmpOf(page);
  ASSERT_GT(bmp.size(), 54u);
  const auto withField = [&bmp](size_t at, int32_t value) {
    std::string edited = bmp;
    edited.replace(at, 4, ocr_test::littleEndianBytes(static_cast<uint32_t>(value), 4));
    return edited;
  };
  std::string hugeAndShort = withField(18, 20000);
  hugeAndShort.replace(22, 4, ocr_test::littleEndianBytes(20000, 4));
  struct Case {
    const char* name;
    std::string content;
    // The budgeted size, empty when the image is refused.
    std::string size;
  };
  const Case cases[] = {
      {"as written", bmp, "300 x 200"},
      {"top-down", withField(22, -200), "300 x 200"},
      {"20000 x 20000, its data cut short", hugeAndShort, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePages pages = pagesOf(c.content, defaultLimits());
    EXPECT_EQ(pages.format, IFF_BMP);
    if (c.size.empty()) {
      EXPECT_TRUE(pages.pages.empty());
      EXPECT_EQ(pages.refusalError, EFBIG) << pages.refusal;
      continue;
    }
    ASSERT_EQ(pages.pages.size(), 1u) << pages.refusal;
    EXPECT_EQ(budgetedSize(pages.pages[0]), c.size);
    EXPECT_EQ(decodedSize(pixReadMem(reinterpret_cast<const l_uint8*>(c.content.data()), c.content.size())), c.size);
  }
}

// libpng takes the size from the first IHDR chunk, wherever it lies among the
// chunks, not from the bytes where the header usually stands.
TEST(ImagePages, APngPageIsBudgetedFromItsHeaderChunk) {
  ocr_test::DrawnPage page;
  page.width = 300;
  page.height = 200;
  const std::string png = ocr_test::withChunkBeforeHeader(ocr_test::pngOf(page), 1, 1);
  const ImagePages pages = pagesOf(png, defaultLimits());
  ASSERT_EQ(pages.pages.size(), 1u) << pages.refusal;
  EXPECT_EQ(budgetedSize(pages.pages[0]), "300 x 200");
  EXPECT_EQ(decodedSize(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size())), "300 x 200");
}

// The frames of an animation are pages: each is counted against the pixels as
// it comes, and only those past the pixels or the pages are left. An image is
// refused only when its first frame alone is past them.
TEST(ImagePages, FramesAreListedWhileTheLimitsLast) {
  ocr_test::DrawnPage page;
  page.width = 200;
  page.height = 100;
  const std::vector<ocr_test::DrawnPage> threePages(3, page);
  PageLimits twoPages = defaultLimits();
  twoPages.pages = 2;
  PageLimits twoFramesOfPixels = defaultLimits();
  twoFramesOfPixels.pixels = 2.5 * 200 * 100;
  struct Case {
    const char* name;
    std::string content;
    PageLimits limits;
    size_t listed;
    int count;
    std::string size;
  };
  const Case cases[] = {
      {"a GIF of 81 frames of 1183 x 1183", ocr_test::gifOfFrames(1183, 1183, 81, 1183), defaultLimits(), 71, 81,
       "1183 x 1183"},
      {"a GIF of large frames behind a small first one", ocr_test::gifOfFrames(100, 100, 8, 4000), defaultLimits(), 7,
       8, "100 x 100"},
      {"a GIF of three frames", ocr_test::gifOfPages(threePages), defaultLimits(), 3, 3, "200 x 100"},
      {"a GIF of three frames, two pages at most", ocr_test::gifOfPages(threePages), twoPages, 2, 3, "200 x 100"},
      {"a GIF of three frames, pixels of two", ocr_test::gifOfPages(threePages), twoFramesOfPixels, 2, 3, "200 x 100"},
      {"an animated PNG of three frames", ocr_test::animatedPngOf(threePages), defaultLimits(), 3, 3, "200 x 100"},
      {"an animated PNG of three frames, pixels of two", ocr_test::animatedPngOf(threePages), twoFramesOfPixels, 2, 3,
       "200 x 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePages pages = pagesOf(c.content, c.limits);
    EXPECT_TRUE(pages.refusal.empty()) << pages.refusal;
    ASSERT_EQ(pages.pages.size(), c.listed);
    EXPECT_EQ(pages.count, c.count);
    EXPECT_EQ(pages.unlisted, static_cast<int>(c.listed) < c.count);
    EXPECT_EQ(budgetedSize(pages.pages[0]), c.size);
  }
  const ImagePages refused = pagesOf(ocr_test::gifOfFrames(20000, 20000, 2, 1), defaultLimits());
  EXPECT_TRUE(refused.pages.empty());
  EXPECT_EQ(refused.refusalError, EFBIG);
}

// A decoded page is read only within the sides budgeted for it, upright or
// turned (libtiff's orientation turns a page); fewer pixels on a longer side
// are not within them.
TEST(ImagePages, ADecodedPageIsWithinItsBudgetOnlyWithinItsSides) {
  ImagePages::Page budget;
  budget.width = 300;
  budget.height = 200;
  struct Case {
    int64_t width;
    int64_t height;
    bool within;
  };
  const Case cases[] = {{300, 200, true}, {200, 300, true},  {150, 100, true},   {1, 1, true},
                        {301, 200, false}, {300, 201, false}, {201, 300, false}, {1, 60000, false},
                        {0, 0, false},     {-1, 200, false},  {300, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ocr_core::detail::decodedWithinBudget(budget, c.width, c.height), c.within)
        << c.width << " x " << c.height;
  }
  ImagePages::Page unreadable;
  EXPECT_FALSE(ocr_core::detail::decodedWithinBudget(unreadable, 1, 1));

  const ocr_test::TiffEntry turned{ocr_test::TIFF_ORIENTATION, ocr_test::TIFF_SHORT, 1, 6};
  const std::string tiff = ocr_test::tiffOfDirectories({ocr_test::withEntry(ocr_test::blankG4Page(300, 200), 6, turned)}, 200);
  const ImagePages pages = pagesOf(tiff, defaultLimits());
  ASSERT_EQ(pages.pages.size(), 1u);
  Pix* decoded = ocr_core::detail::decodeListedPage(tiff, pages, pages.pages[0]);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decodedSize(pixClone(decoded)), "200 x 300");
  EXPECT_TRUE(ocr_core::detail::decodedWithinBudget(pages.pages[0], pixGetWidth(decoded), pixGetHeight(decoded)));
  pixDestroy(&decoded);
}

}  // namespace

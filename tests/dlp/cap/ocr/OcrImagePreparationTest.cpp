#include "src/dlp/cap/ocr/OcrImagePreparation.h"

#include <allheaders.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/dlp/cap/ocr/CannyEdgeFilter.h"
#include "tests/dlp/cap/OcrTestImages.h"
#include "tests/dlp/cap/ocr/FailingPixMemory.h"
#include "tests/dlp/cap/ocr/OcrDrawnImages.h"

namespace {

using ocr_core::detail::BoxRect;
using ocr_test::PixHolder;

struct ResultHolder {
  ExtractTextResult result;
  explicit ResultHolder(Pix* pix) : result(pixExtractText(pix)) {}
  ~ResultHolder() { pixDestroy(&result.image); }
};

std::vector<BoxRect> rectsOf(BOXA* boxa) {
  std::vector<BoxRect> rects;
  for (int i = 0; i < boxaGetCount(boxa); ++i) {
    BoxRect rect{};
    boxaGetBoxGeometry(boxa, i, &rect.left, &rect.top, &rect.width, &rect.height);
    rects.push_back(rect);
  }
  return rects;
}

BOXA* boxaOf(const std::vector<BoxRect>& rects) {
  BOXA* boxa = boxaCreate(0);
  for (const BoxRect& rect : rects) boxaAddBox(boxa, boxCreate(rect.left, rect.top, rect.width, rect.height), L_INSERT);
  return boxa;
}

bool sameRect(const BoxRect& a, const BoxRect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

bool containsRect(const std::vector<BoxRect>& rects, const BoxRect& rect) {
  for (const BoxRect& candidate : rects) {
    if (sameRect(candidate, rect)) return true;
  }
  return false;
}

// The longest run of black pixels in any row of a 1-bit page.
int longestBlackRun(Pix* page) {
  int longest = 0;
  for (int y = 0; y < pixGetHeight(page); ++y) {
    int run = 0;
    for (int x = 0; x < pixGetWidth(page); ++x) {
      l_uint32 value = 0;
      pixGetPixel(page, x, y, &value);
      run = value ? run + 1 : 0;
      if (run > longest) longest = run;
    }
  }
  return longest;
}

double blackShare(Pix* page) {
  l_int32 black = 0;
  pixCountPixels(page, &black, nullptr);
  return static_cast<double>(black) / (static_cast<double>(pixGetWidth(page)) * pixGetHeight(page));
}

// A white page of `side` x `side` with square dots of `dot` pixels every `step`.
PixHolder dottedPage(int side, int dot, int step) {
  PixHolder page(pixCreate(side, side, 8));
  pixSetAllArbitrary(page.get(), 255);
  for (int y = step / 2; y + dot < side; y += step) {
    for (int x = step / 2; x + dot < side; x += step) pixRasterop(page.get(), x, y, dot, dot, PIX_CLR, nullptr, 0, 0);
  }
  pixSetResolution(page.get(), 300, 300);
  return page;
}

}  // namespace

TEST(OcrImagePreparation, SnapsScalesNearWholeNumbers) {
  struct Case {
    float computed;
    float snapped;
  };
  // A scale below 1 never snaps down: its whole part is 0, which is no image.
  const Case cases[] = {{1.1f, 1.0f},  {1.9f, 2.0f},   {1.5f, 1.5f},   {1.0f, 1.0f},   {2.0f, 2.0f},
                        {0.86f, 1.0f}, {0.5f, 0.5f},   {1.14f, 1.0f},  {1.86f, 2.0f},  {1.2f, 1.2f},
                        {0.1f, 0.1f},  {0.125f, 0.125f}, {0.14f, 0.14f}, {0.01f, 0.01f}, {0.9f, 1.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ocr_core::detail::snapScale(c.computed), c.snapped) << c.computed;
}

TEST(OcrImagePreparation, ChoosesTheWorkingScaleFromSizeAndResolution) {
  struct Case {
    int width;
    int height;
    int xResolution;
    int yResolution;
    float scale;
  };
  const Case cases[] = {
      {2480, 3508, 300, 300, 1.0f},           // a 300-dpi scan stays as it is
      {1240, 1754, 150, 150, 2.0f},           // 150 dpi is doubled
      {2480, 3508, 150, 150, 2.0f},           // doubled, 3.5 x 10^7 pixels
      {1200, 420, 273, 273, 1.0f},            // 1.099 snaps to 1
      {1200, 420, 158, 158, 2.0f},            // 1.899 snaps to 2
      {1200, 420, 200, 200, 1.5f},            // 1.5 stays
      {1200, 420, 72, 72, 2.0f},              // at most doubled
      {1200, 420, 600, 600, 1.0f},            // small images are never shrunk
      {8000, 6000, 600, 600, 0.5f},           // large ones may be
      {8000, 7000, 150, 150, 1.3363062f},     // the area cap: 2 x sqrt(10^8 / 2.24 x 10^8)
      {6000, 4000, 72, 72, 2.0f},             // 9.6 x 10^7 pixels: under the cap
      {1200, 420, 0, 0, 2.0f},                // no resolution counts as 96 dpi
      {1200, 420, 300, 0, 2.0f},              // either resolution decides
      {2480, 3508, 0, 0, 1.0f},               // no resolution, over 5,100,000 pixels: as it is
      {2000, 2200, 0, 0, 2.0f},               // over 4,000,000 pixels: doubled
      {2000, 2000, 0, 0, 2.0f},               // 4,000,000 exactly: doubled
      {5000, 6000, 0, 0, 1.0f},               // no resolution, 3 x 10^7 pixels: as it is, before any cap
      // A card scanned at 2400 dpi is worked at 300 dpi, not at 0.
      {8000, 5000, 2400, 2400, 0.125f},
      {8000, 5000, 2000, 2000, 0.15f},
      // Finer resolutions than 2400 dpi are worked at 1/8 at least: the text
      // stays larger than at 300 dpi rather than vanish.
      {8000, 5000, 4800, 4800, 0.125f},
      {12000, 1000, 3000000, 3000000, 0.125f},
      // A resolution that is no number of dots counts as none.
      {1200, 420, -5, -5, 2.0f},
      {12000, 1000, -2147483647, 600, 1.0f},  // and without one, 1.2 x 10^7 pixels: as it is
      // A tall screenshot without resolution is taken at its size, before the
      // area cap could leave it at 1.93 and 46,300 rows.
      {1080, 24000, 0, 0, 1.0f},
      {1080, 23000, 0, 0, 1.0f},
      // The cap shrinks the sides by the square root of the area's excess.
      {10000, 10000, 0, 0, 1.0f},
      {30000, 30000, 0, 0, 1.0f / 3.0f},
      // No side of the working image passes what the edge detector takes.
      {1080, 46000, 0, 0, 1.0f},
      {1080, 50000, 0, 0, 0.92f},
      {1000, 30000, 150, 150, 46000.0f / 30000.0f},
      {50000, 1000, 0, 0, 0.92f},
      {100, 9800, 72, 72, 2.0f},              // sides under 10,000: doubled, 19,600 rows
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ocr_core::detail::chooseWorkingScale(c.width, c.height, c.xResolution, c.yResolution), c.scale,
                1e-5)
        << c.width << " x " << c.height << " at " << c.xResolution << " x " << c.yResolution;
  }
}

TEST(OcrImagePreparation, WorkingImageIsNeverEmptyNorPastTheAreaCapOrTheEdgeDetectorsSides) {
  const int sides[] = {1, 3, 100, 1080, 5000, 9999, 10000, 24000, 30000, 46001, 100000, 2000000};
  const int resolutions[] = {0, -1, 1, 72, 96, 150, 300, 2400, 4800, 100000, 2147483647};
  for (int width : sides) {
    for (int height : sides) {
      for (int resolution : resolutions) {
        const float scale = ocr_core::detail::chooseWorkingScale(width, height, resolution, resolution);
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " at " + std::to_string(resolution) +
                     ": " + std::to_string(scale));
        ASSERT_GT(scale, 0.0f);
        // As Leptonica rounds the scaled sides.
        const long workingWidth = static_cast<long>(scale * static_cast<float>(width) + 0.5f);
        const long workingHeight = static_cast<long>(scale * static_cast<float>(height) + 0.5f);
        EXPECT_LE(workingWidth, ocr_core::detail::MAX_EDGE_IMAGE_SIDE);
        EXPECT_LE(workingHeight, ocr_core::detail::MAX_EDGE_IMAGE_SIDE);
        EXPECT_LE(static_cast<double>(scale) * scale * width * height,
                  ocr_core::detail::MAX_WORKING_PIXELS * (1 + 1e-5));
        // Never shrunk below an eighth but to keep within those bounds.
        if (scale < ocr_core::detail::MIN_WORKING_SCALE) {
          EXPECT_TRUE(static_cast<double>(ocr_core::detail::MIN_WORKING_SCALE) * std::max(width, height) >
                          ocr_core::detail::MAX_EDGE_IMAGE_SIDE ||
                      static_cast<double>(ocr_core::detail::MIN_WORKING_SCALE) * ocr_core::detail::MIN_WORKING_SCALE *
                              width * height >
                          ocr_core::detail::MAX_WORKING_PIXELS);
        }
      }
    }
  }
}

TEST(OcrImagePreparation, BoxesEnclosingOneToFourOthersKeepOnlyThemselves) {
  for (int innerCount = 1; innerCount <= 5; ++innerCount) {
    std::vector<BoxRect> boxes{{100, 100, 200, 60}};
    for (int i = 0; i < innerCount; ++i) boxes.push_back({110 + 35 * i, 110, 30, 40});
    boxes.push_back({400, 100, 20, 30});  // a box elsewhere stays
    const std::vector<bool> kept = ocr_core::detail::boxesKeptAfterNesting(boxes);
    ASSERT_EQ(kept.size(), boxes.size());
    const bool frame = innerCount >= 5;
    EXPECT_EQ(kept[0], !frame) << innerCount << " inner boxes";
    for (int i = 1; i <= innerCount; ++i) EXPECT_EQ(kept[i], frame) << innerCount << " inner boxes, box " << i;
    EXPECT_TRUE(kept.back());
  }
}

TEST(OcrImagePreparation, NestedBoxesAreJudgedAgainstTheSameList) {
  // A frame around five boxes, one of which holds a smaller box: the frame
  // goes, the holder keeps itself and drops its inner box; the edge of a box
  // may touch the edge of the box around it.
  const std::vector<BoxRect> boxes{{0, 0, 500, 100},  {10, 10, 50, 50},  {70, 10, 50, 50},  {130, 10, 50, 50},
                                   {190, 10, 50, 50}, {250, 10, 50, 50}, {250, 10, 20, 20}, {600, 0, 10, 10},
                                   {600, 0, 10, 10}};
  const std::vector<bool> kept = ocr_core::detail::boxesKeptAfterNesting(boxes);
  const std::vector<bool> expected{false, true, true, true, true, true, false, false, false};
  EXPECT_EQ(kept, expected);
}

TEST(OcrImagePreparation, KeepsBoxesOfCharacterSizeAndShape) {
  struct Case {
    BoxRect box;
    bool kept;
  };
  // On a 1000 x 1000 working image: 8% is 80,000 pixels.
  const Case cases[] = {
      {{0, 0, 3, 5}, false},        // 15 pixels
      {{10, 0, 4, 4}, true},        // 16 pixels
      {{20, 0, 283, 282}, true},    // 79,806 pixels
      {{400, 0, 400, 200}, false},  // 80,000 pixels
      {{0, 300, 2, 25}, true},      // ratio 0.08
      {{10, 300, 2, 26}, false},    // ratio 0.077
      {{20, 300, 100, 10}, true},   // ratio 10
      {{200, 300, 101, 10}, false}, // ratio 10.1
      {{400, 300, 30, 40}, true},
  };
  std::vector<BoxRect> input;
  for (const Case& c : cases) input.push_back(c.box);
  BOXA* components = boxaOf(input);
  BOXA* selected = ocr_core::detail::selectCharacterBoxes(components, 1000, 1000);
  ASSERT_NE(selected, nullptr);
  const std::vector<BoxRect> kept = rectsOf(selected);
  for (const Case& c : cases) {
    EXPECT_EQ(containsRect(kept, c.box), c.kept)
        << c.box.left << "," << c.box.top << " " << c.box.width << " x " << c.box.height;
  }
  // Sorted by width/height ratio, increasing.
  for (size_t i = 1; i < kept.size(); ++i) {
    EXPECT_LE(static_cast<double>(kept[i - 1].width) / kept[i - 1].height,
              static_cast<double>(kept[i].width) / kept[i].height);
  }
  boxaDestroy(&components);
  boxaDestroy(&selected);
}

TEST(OcrImagePreparation, BinarisesEachPieceBlackOnWhite) {
  struct Case {
    const char* name;
    int paper;
    int ink;
  };
  const Case cases[] = {{"dark on light", 230, 20}, {"light on dark", 20, 230}, {"gray on black", 0, 140}};
  for (const Case& c : cases) {
    PixHolder gray(pixCreate(24, 30, 8));
    pixSetAllArbitrary(gray.get(), c.paper);
    for (int y = 6; y < 24; ++y) {
      for (int x = 8; x < 16; ++x) pixSetPixel(gray.get(), x, y, c.ink);
    }
    PixHolder edges(pixCannyEdgeFilter(gray.get()));
    ASSERT_TRUE(edges);
    PixHolder binary(ocr_core::detail::binarisePiece(gray.get(), edges.get()));
    ASSERT_TRUE(binary) << c.name;
    l_uint32 inside = 0;
    l_uint32 corner = 1;
    pixGetPixel(binary.get(), 12, 15, &inside);
    pixGetPixel(binary.get(), 0, 0, &corner);
    EXPECT_EQ(inside, 1u) << c.name;
    EXPECT_EQ(corner, 0u) << c.name;
  }
  PixHolder flat(pixCreate(24, 30, 8));
  PixHolder noEdges(pixCreate(24, 30, 1));
  EXPECT_FALSE(PixHolder(ocr_core::detail::binarisePiece(flat.get(), noEdges.get())));
}

TEST(OcrImagePreparation, PreparesTextPagesAtTheirWorkingScale) {
  struct Case {
    const char* image;
    float scale;
    int width;
    int height;
  };
  const Case cases[] = {{"text_300.png", 1.0f, 1200, 420},
                        {"text_150.png", 2.0f, 1200, 420},
                        {"text_no_resolution.png", 2.0f, 2400, 840},
                        {"text_300.bmp", 2.0f, 2400, 840}};  // Pillow marks a BMP 96 dpi
  for (const Case& c : cases) {
    PixHolder image = ocr_test::readImage(c.image);
    ASSERT_TRUE(image) << c.image;
    ResultHolder prepared(image.get());
    EXPECT_FLOAT_EQ(prepared.result.scale, c.scale) << c.image;
    EXPECT_FALSE(prepared.result.readUnprepared) << c.image;
    EXPECT_FALSE(prepared.result.tooManyComponents) << c.image;
    ASSERT_NE(prepared.result.image, nullptr) << c.image;
    EXPECT_EQ(pixGetDepth(prepared.result.image), 1);
    EXPECT_NEAR(pixGetWidth(prepared.result.image), c.width, 2) << c.image;
    EXPECT_NEAR(pixGetHeight(prepared.result.image), c.height, 2) << c.image;
    const double share = blackShare(prepared.result.image);
    EXPECT_GT(share, 0.01) << c.image;
    EXPECT_LT(share, 0.2) << c.image;
  }
}

TEST(OcrImagePreparation, WhiteTextOnBlackComesOutBlackOnWhite) {
  PixHolder dark = ocr_test::readImage("white_on_black.png");
  PixHolder light = ocr_test::readImage("text_300.png");
  ASSERT_TRUE(dark && light);
  ResultHolder fromDark(dark.get());
  ResultHolder fromLight(light.get());
  ASSERT_NE(fromDark.result.image, nullptr);
  ASSERT_NE(fromLight.result.image, nullptr);
  EXPECT_LT(blackShare(fromDark.result.image), 0.2);
  EXPECT_NEAR(blackShare(fromDark.result.image), blackShare(fromLight.result.image), 0.02);
}

TEST(OcrImagePreparation, FramesAndTableBordersDisappearAndTheirTextStays) {
  struct Case {
    const char* image;
    int ruleLength;  // the longest ruled line
  };
  // The table's borders are larger than a character may be; the thin frame is
  // small enough, but encloses the characters of its line.
  const Case cases[] = {{"table.png", 1300}, {"framed.png", 690}};
  for (const Case& c : cases) {
    PixHolder image = ocr_test::readImage(c.image);
    ASSERT_TRUE(image) << c.image;
    PixHolder binary(pixConvertTo1(image.get(), 128));
    EXPECT_GT(longestBlackRun(binary.get()), c.ruleLength) << c.image;
    ResultHolder prepared(image.get());
    ASSERT_NE(prepared.result.image, nullptr) << c.image;
    EXPECT_LT(longestBlackRun(prepared.result.image), 200) << c.image;
    EXPECT_GT(blackShare(prepared.result.image), 0.003) << c.image;
  }
}

TEST(OcrImagePreparation, ImagesWithAtMostTwoEdgeComponentsAreReadUnprepared) {
  for (const char* name : {"blank.png", "shape.png"}) {
    PixHolder image = ocr_test::readImage(name);
    ASSERT_TRUE(image) << name;
    ResultHolder prepared(image.get());
    EXPECT_TRUE(prepared.result.readUnprepared) << name;
    EXPECT_FALSE(prepared.result.tooManyComponents) << name;
    EXPECT_EQ(prepared.result.image, nullptr) << name;
  }
}

TEST(OcrImagePreparation, ImagesTooSmallForEdgesAreSkipped) {
  PixHolder sliver = ocr_test::readImage("sliver.png");
  ASSERT_TRUE(sliver);
  ResultHolder prepared(sliver.get());
  EXPECT_EQ(prepared.result.image, nullptr);
  EXPECT_FALSE(prepared.result.readUnprepared);
  EXPECT_FALSE(prepared.result.tooManyComponents);
  // Judged: no character fits in it.
  EXPECT_FALSE(prepared.result.failed);
  ResultHolder none(nullptr);
  EXPECT_EQ(none.result.image, nullptr);
  EXPECT_FALSE(none.result.readUnprepared);
}

TEST(OcrImagePreparation, ImagesOfFarTooManyComponentsAreNotRead) {
  struct Case {
    int dot;
    int step;
  };
  // 15,625 components, over 10,000; 6,889 character-sized boxes, over 5,200.
  const Case cases[] = {{3, 8}, {6, 12}};
  for (const Case& c : cases) {
    PixHolder page = dottedPage(1000, c.dot, c.step);
    ResultHolder prepared(page.get());
    EXPECT_TRUE(prepared.result.tooManyComponents) << c.dot << " every " << c.step;
    EXPECT_FALSE(prepared.result.readUnprepared);
    EXPECT_EQ(prepared.result.image, nullptr);
  }
  // Fewer dots are read.
  PixHolder sparse = dottedPage(1000, 6, 40);
  ResultHolder prepared(sparse.get());
  EXPECT_FALSE(prepared.result.tooManyComponents);
  EXPECT_NE(prepared.result.image, nullptr);
}

TEST(OcrImagePreparation, LeavesTheInputUnchanged) {
  PixHolder image = ocr_test::readImage("text_150.png");
  ASSERT_TRUE(image);
  PixHolder copy(pixCopy(nullptr, image.get()));
  ResultHolder prepared(image.get());
  l_int32 same = 0;
  pixEqual(image.get(), copy.get(), &same);
  EXPECT_TRUE(same);
  EXPECT_EQ(pixGetRefcount(image.get()), 1);
}

// Memory or the library's limits refuse one image step after another, from
// the first to the last: a step that gives nothing is a failure, never the
// judgement that the image holds no text, and a piece left out is no smaller
// page but a failure too.
TEST(OcrImagePreparation, EveryStepThatFailsIsAFailureNeverAJudgement) {
  struct Case {
    const char* name;
    int resolution;
    int depth;
  };
  const Case cases[] = {{"gray at 300 dpi, worked at its size", 300, 8},
                        {"gray at 150 dpi, doubled", 150, 8},
                        {"colour, made gray first", 300, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ocr_test::DrawnPage drawn;
    drawn.lines = {"48213 due"};
    drawn.width = 420;
    drawn.height = 160;
    drawn.resolution = c.resolution;
    PixHolder page(ocr_test::drawPage(drawn));
    if (c.depth == 32) page.reset(pixConvertTo32(page.get()));
    ASSERT_TRUE(page);
    pixSetResolution(page.get(), c.resolution, c.resolution);

    long allocations = 0;
    ResultHolder whole(nullptr);
    {
      ocr_test::FailingPixMemory counting(ocr_test::FailingPixMemory::ALL);
      whole.result = pixExtractText(page.get());
      allocations = counting.made();
    }
    ASSERT_NE(whole.result.image, nullptr);
    EXPECT_FALSE(whole.result.failed);
    ASSERT_GT(allocations, 3);
    for (long allowed = 0; allowed < allocations; ++allowed) {
      SCOPED_TRACE(std::to_string(allowed) + " of " + std::to_string(allocations) + " allocations granted");
      ocr_test::FailingPixMemory failing(allowed);
      ResultHolder prepared(page.get());
      if (prepared.result.failed) {
        EXPECT_EQ(prepared.result.image, nullptr);
        EXPECT_FALSE(prepared.result.readUnprepared);
        EXPECT_FALSE(prepared.result.tooManyComponents);
        continue;
      }
      // Only a deskew that could not be done leaves the page as it was: the
      // same page, for text this straight.
      ASSERT_NE(prepared.result.image, nullptr);
      l_int32 same = 0;
      pixEqual(prepared.result.image, whole.result.image, &same);
      EXPECT_TRUE(same);
    }
  }
}

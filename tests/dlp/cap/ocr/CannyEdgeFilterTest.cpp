#include "src/dlp/cap/ocr/CannyEdgeFilter.h"

#include <allheaders.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/dlp/cap/OcrTestImages.h"

namespace {

using ocr_test::PixHolder;

PixHolder grayImage(int width, int height, int value) {
  PixHolder pix(pixCreate(width, height, 8));
  pixSetAllArbitrary(pix.get(), value);
  return pix;
}

void fillRectangle(Pix* pix, int left, int top, int width, int height, int value) {
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) pixSetPixel(pix, x, y, value);
  }
}

bool edgeAt(Pix* edges, int x, int y) {
  l_uint32 value = 0;
  pixGetPixel(edges, x, y, &value);
  return value != 0;
}

// A smoothed image given by hand, as rows of bytes.
struct Rows {
  std::vector<std::vector<uint8_t>> data;
  std::vector<const uint8_t*> pointers;
  explicit Rows(std::vector<std::vector<uint8_t>> rows) : data(std::move(rows)) {
    for (const auto& row : data) pointers.push_back(row.data());
  }
  int width() const { return static_cast<int>(data[0].size()); }
  int height() const { return static_cast<int>(data.size()); }
};

}  // namespace

TEST(CannyEdgeFilter, FlatImageHasNoEdges) {
  PixHolder flat = grayImage(64, 48, 137);
  PixHolder edges(pixCannyEdgeFilter(flat.get()));
  ASSERT_TRUE(edges);
  EXPECT_EQ(pixGetDepth(edges.get()), 1);
  EXPECT_EQ(pixGetWidth(edges.get()), 64);
  EXPECT_EQ(pixGetHeight(edges.get()), 48);
  l_int32 count = -1;
  pixCountPixels(edges.get(), &count, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(CannyEdgeFilter, FilledRectangleGivesItsOutline) {
  PixHolder image = grayImage(120, 90, 255);
  fillRectangle(image.get(), 30, 20, 60, 40, 0);
  PixHolder edges(pixCannyEdgeFilter(image.get()));
  ASSERT_TRUE(edges);
  // Every edge pixel lies within two pixels of the rectangle's border.
  int onBorder = 0;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      if (!edgeAt(edges.get(), x, y)) continue;
      const bool nearVertical = (std::abs(x - 30) <= 2 || std::abs(x - 89) <= 2) && y >= 18 && y <= 61;
      const bool nearHorizontal = (std::abs(y - 20) <= 2 || std::abs(y - 59) <= 2) && x >= 28 && x <= 91;
      EXPECT_TRUE(nearVertical || nearHorizontal) << "edge at " << x << "," << y;
      ++onBorder;
    }
  }
  // Each side is traced along its length; the ridge between the dark and the
  // light column is symmetric, so it may be two pixels thick.
  for (int x = 34; x < 86; ++x) {
    int top = 0;
    int bottom = 0;
    for (int y = 17; y <= 23; ++y) top += edgeAt(edges.get(), x, y);
    for (int y = 56; y <= 62; ++y) bottom += edgeAt(edges.get(), x, y);
    EXPECT_TRUE(top == 1 || top == 2) << "column " << x << ": " << top;
    EXPECT_TRUE(bottom == 1 || bottom == 2) << "column " << x << ": " << bottom;
  }
  for (int y = 24; y < 56; ++y) {
    int left = 0;
    int right = 0;
    for (int x = 27; x <= 33; ++x) left += edgeAt(edges.get(), x, y);
    for (int x = 86; x <= 92; ++x) right += edgeAt(edges.get(), x, y);
    EXPECT_TRUE(left == 1 || left == 2) << "row " << y << ": " << left;
    EXPECT_TRUE(right == 1 || right == 2) << "row " << y << ": " << right;
  }
  // The outline is closed: one component.
  BOXA* components = pixConnCompBB(edges.get(), 8);
  EXPECT_EQ(boxaGetCount(components), 1);
  boxaDestroy(&components);
  EXPECT_GT(onBorder, 2 * (52 + 32));
}

TEST(CannyEdgeFilter, RefusesImagesTooSmallOrTooLarge) {
  struct Case {
    int width;
    int height;
    bool edges;
  };
  const Case cases[] = {{2, 100, false}, {100, 2, false}, {3, 3, true}, {46000, 3, true}, {46001, 3, false},
                        {3, 46001, false}};
  for (const Case& c : cases) {
    PixHolder image = grayImage(c.width, c.height, 200);
    PixHolder edges(pixCannyEdgeFilter(image.get()));
    EXPECT_EQ(edges != nullptr, c.edges) << c.width << " x " << c.height;
  }
  EXPECT_EQ(pixCannyEdgeFilter(nullptr), nullptr);
}

TEST(CannyEdgeFilter, ReadsColourAndOneBitImagesAsGray) {
  PixHolder colour(pixCreate(60, 40, 32));
  pixSetAllArbitrary(colour.get(), 0xffffff00);
  for (int y = 10; y < 30; ++y) {
    for (int x = 15; x < 45; ++x) pixSetPixel(colour.get(), x, y, 0x20406000);
  }
  PixHolder fromColour(pixCannyEdgeFilter(colour.get()));
  ASSERT_TRUE(fromColour);
  l_int32 count = 0;
  pixCountPixels(fromColour.get(), &count, nullptr);
  EXPECT_GT(count, 60);

  PixHolder binary(pixCreate(60, 40, 1));
  pixRasterop(binary.get(), 15, 10, 30, 20, PIX_SET, nullptr, 0, 0);
  PixHolder fromBinary(pixCannyEdgeFilter(binary.get()));
  ASSERT_TRUE(fromBinary);
  pixCountPixels(fromBinary.get(), &count, nullptr);
  EXPECT_GT(count, 60);
}

TEST(CannyEdgeFilter, LeavesTheInputUnchanged) {
  PixHolder image = grayImage(50, 50, 255);
  fillRectangle(image.get(), 10, 10, 20, 20, 0);
  PixHolder copy(pixCopy(nullptr, image.get()));
  PixHolder edges(pixCannyEdgeFilter(image.get()));
  l_int32 same = 0;
  pixEqual(image.get(), copy.get(), &same);
  EXPECT_TRUE(same);
}

TEST(CannyEdgeFilter, DirectionClassesSplitAtTheirAngles) {
  struct Case {
    int gx;
    int gy;
    int direction;
  };
  // tan 22.5 = 0.41421..., tan 67.5 = 2.41421...
  const Case cases[] = {
      {100, 0, 0},     {100, 41, 0},   {100, 42, 1},    {-100, -42, 1},  {100, -42, 3},  {-100, 42, 3},
      {100, 241, 1},   {100, 242, 2},  {-100, 242, 2},  {0, 5, 2},       {0, -5, 2},     {-100, 41, 0},
      {1000, 414, 0},  {1000, 415, 1}, {1000, 2414, 1}, {1000, 2415, 2}, {5, 5, 1},      {5, -5, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ocr_core::detail::gradientDirectionClass(c.gx, c.gy), c.direction) << c.gx << ", " << c.gy;
  }
}

TEST(CannyEdgeFilter, OtsuThresholdOfHistogramsWorkedByHand) {
  struct Case {
    std::vector<std::pair<int, uint64_t>> counts;
    int threshold;
  };
  // Two values a and b: every split between them has the same variance, the
  // first (at a) wins. Values 0, 100, 200 of counts 1, 1, 1: the splits after
  // 0 and after 100 both give 2 * 150^2 = 45000, the first wins. Counts 2, 1, 1 at 0, 100, 200: after 0 gives 2 * 2 * 150^2 = 90000, after
  // 100 gives 3 * 1 * (33.3 - 200)^2 = 83333; 0 wins. Counts 1, 1, 2: after 0
  // gives 1 * 3 * (0 - 166.7)^2 = 83333, after 100 gives 2 * 2 * 150^2 = 90000.
  const Case cases[] = {
      {{{0, 1000}}, 0},
      {{{37, 1000}}, 0},
      {{{0, 900}, {255, 100}}, 0},
      {{{10, 5}, {40, 5}}, 10},
      {{{0, 1}, {100, 1}, {200, 1}}, 0},
      {{{0, 2}, {100, 1}, {200, 1}}, 0},
      {{{0, 1}, {100, 1}, {200, 2}}, 100},
      {{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {250, 1}, {251, 1}, {252, 1}, {253, 1}}, 3},
  };
  for (const Case& c : cases) {
    std::array<uint64_t, 256> histogram{};
    for (const auto& count : c.counts) histogram[count.first] = count.second;
    EXPECT_EQ(ocr_core::detail::otsuThreshold(histogram), c.threshold) << "first value " << c.counts[0].first;
  }
}

TEST(CannyEdgeFilter, BorderGradientsUseTheNearestPairsOfPixels) {
  // P(r, c) = 10 r + c * c: horizontal differences grow with the column, the
  // vertical ones are 10 per row.
  std::vector<std::vector<uint8_t>> data(4, std::vector<uint8_t>(5));
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c) data[r][c] = static_cast<uint8_t>(10 * r + c * c);
  }
  Rows rows(data);
  const int w = rows.width();
  const int h = rows.height();
  struct Case {
    int row;
    int column;
    int dx;
    int dy;
  };
  const Case cases[] = {
      // Corners: own row only for dx (2 x (1 - 0) and 2 x (16 - 9)); dy over two columns.
      {0, 0, 2, 3 * -10},
      {0, 4, 14, 3 * -10},
      {3, 0, 2, 3 * -10},
      {3, 4, 14, 3 * -10},
      // First row: rows 0 and 1 with weights 2 and 1; (c+1)^2 - (c-1)^2 = 4c.
      {0, 2, 3 * 8, 4 * -10},
      // Last column, middle row: all three rows, columns 3 and 4.
      {1, 4, 4 * 7, 3 * -20},
      {2, 0, 4 * 1, 3 * -20},
      // Last row: rows 2 and 3.
      {3, 1, 3 * 4, 4 * -10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dx_general(rows.pointers.data(), c.row, c.column, w, h), c.dx) << c.row << "," << c.column;
    EXPECT_EQ(dy_general(rows.pointers.data(), c.row, c.column, w, h), c.dy) << c.row << "," << c.column;
  }
}

TEST(CannyEdgeFilter, SmoothsWithTheNormalisedGaussianOverAMirroredBorder) {
  std::mt19937 random(7);
  PixHolder image(pixCreate(23, 17, 8));
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) pixSetPixel(image.get(), x, y, random() % 256);
  }
  std::vector<uint8_t> smoothed(23 * 17);
  ASSERT_TRUE(ocr_core::detail::smoothForEdges(image.get(), smoothed.data()));

  L_KERNEL* gaussian = makeGaussianKernel(2, 2, 1.15f, 1.0f);
  L_KERNEL* kernel = kernelNormalize(gaussian, 1.0f);
  PixHolder bordered(pixAddMirroredBorder(image.get(), 2, 2, 2, 2));
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) {
      float sum = 0;
      for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
          float weight = 0;
          kernelGetElement(kernel, i, j, &weight);
          l_uint32 value = 0;
          pixGetPixel(bordered.get(), x + j, y + i, &value);
          sum += weight * value;
        }
      }
      EXPECT_EQ(smoothed[y * 23 + x], static_cast<int>(std::fabs(sum) + 0.5f)) << x << "," << y;
    }
  }
  kernelDestroy(&gaussian);
  kernelDestroy(&kernel);
}

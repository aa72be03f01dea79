// Preparation of an image for OCR: edge detection, component filtering,
// binarisation of each piece and deskew, over a gray image built from the
// input's bytes, so that our code is fuzzed and not the system's decoders.
//
// Input: bytes 0-1 and 2-3 give the width and height (little-endian, 1 to 48
// each), bytes 4 and 5 choose the horizontal and vertical resolution from a
// table (unknown, low, screen, print and scan values); the rest are the gray
// pixels, row by row, repeated to fill the image (white when there are none).
// The preparation must leave its input alone, decide at most one way, never
// fail on an image this small (a failure is never a judgement, so it would be
// read unprepared and marked incomplete), and give a 1-bit page of the working
// size only when it decides to prepare.

#include <allheaders.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/ocr/OcrImagePreparation.h"

namespace {

const int RESOLUTIONS[] = {0, 72, 96, 150, 158, 200, 240, 273, 300, 600, 1200, 1};
// The preparation's cost grows with the pixels of the working image (up to
// twice the sides): small images keep each run short. The limits on edge
// components and character boxes, which only larger images reach, are the unit
// tests' to check.
const int MAX_SIDE = 48;
const std::size_t HEADER_SIZE = 6;

int sideFrom(const std::uint8_t* bytes) { return 1 + ((bytes[0] | (bytes[1] << 8)) % MAX_SIDE); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)quiet;
  if (size < HEADER_SIZE) return 0;
  const int width = sideFrom(data);
  const int height = sideFrom(data + 2);
  const int count = sizeof(RESOLUTIONS) / sizeof(RESOLUTIONS[0]);
  const int xResolution = RESOLUTIONS[data[4] % count];
  const int yResolution = RESOLUTIONS[data[5] % count];
  const std::uint8_t* pixels = data + HEADER_SIZE;
  const std::size_t pixelCount = size - HEADER_SIZE;

  Pix* image = pixCreate(width, height, 8);
  FUZZ_REQUIRE(image != nullptr);
  pixSetResolution(image, xResolution, yResolution);
  std::size_t next = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int value = pixelCount == 0 ? 255 : pixels[next];
      if (pixelCount != 0) next = (next + 1) % pixelCount;
      pixSetPixel(image, x, y, value);
    }
  }
  Pix* copy = pixCopy(nullptr, image);

  ExtractTextResult result = pixExtractText(image);
  FUZZ_REQUIRE(!result.failed);
  FUZZ_REQUIRE(!(result.readUnprepared && result.tooManyComponents));
  if (result.readUnprepared || result.tooManyComponents) FUZZ_REQUIRE(result.image == nullptr);
  if (result.image != nullptr) {
    FUZZ_REQUIRE(pixGetDepth(result.image) == 1);
    const double expectedWidth = width * static_cast<double>(result.scale);
    const double expectedHeight = height * static_cast<double>(result.scale);
    FUZZ_REQUIRE(std::fabs(pixGetWidth(result.image) - expectedWidth) <= 2);
    FUZZ_REQUIRE(std::fabs(pixGetHeight(result.image) - expectedHeight) <= 2);
  }
  FUZZ_REQUIRE(result.scale > 0 && result.scale <= 2);

  l_int32 same = 0;
  pixEqual(image, copy, &same);
  FUZZ_REQUIRE(same == 1);
  FUZZ_REQUIRE(pixGetRefcount(image) == 1);
  pixDestroy(&result.image);
  pixDestroy(&copy);
  pixDestroy(&image);
  return 0;
}

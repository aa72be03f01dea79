#pragma once
// Images drawn by the test with Leptonica's own bitmap font, so that the OCR
// tests need no image files and no drawing program: lines of text on a page
// of a given size, scale, tilt, background and resolution, written as PNG,
// JPEG or a multi-page TIFF.

#include <allheaders.h>

#include <memory>
#include <string>
#include <vector>

namespace ocr_test {

struct DrawnPage {
  std::vector<std::string> lines;
  // Page size in pixels before the tilt.
  int width = 1400;
  int height = 400;
  // How much larger than Leptonica's 20-point font (drawn at 300 dpi) the text is.
  float textScale = 1.0f;
  // Degrees, counter-clockwise.
  float tiltDegrees = 0.0f;
  // Gray level of the paper; the ink is black.
  int paper = 255;
  // The resolution the file states; 0 for none.
  int resolution = 300;
};

// The page drawn as an 8-bit gray image; the caller owns it.
inline Pix* drawPage(const DrawnPage& page) {
  static L_BMF* font = bmfCreate(nullptr, 20);
  const int scaledWidth = static_cast<int>(page.width / page.textScale);
  const int scaledHeight = static_cast<int>(page.height / page.textScale);
  Pix* drawn = pixCreate(scaledWidth, scaledHeight, 8);
  pixSetAllArbitrary(drawn, static_cast<l_uint32>(page.paper));
  int top = 100;
  for (const std::string& line : page.lines) {
    l_int32 overflow = 0;
    pixSetTextline(drawn, font, line.c_str(), 0x00000000, 40, top, nullptr, &overflow);
    top += 80;
  }
  Pix* scaled = page.textScale == 1.0f ? pixClone(drawn) : pixScale(drawn, page.textScale, page.textScale);
  pixDestroy(&drawn);
  Pix* result = scaled;
  if (page.tiltDegrees != 0.0f) {
    result = pixRotate(scaled, page.tiltDegrees * 3.14159265f / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
    pixDestroy(&scaled);
  }
  pixSetResolution(result, page.resolution, page.resolution);
  return result;
}

// Writes `page` at `path` in `format` (IFF_PNG, IFF_JFIF_JPEG, IFF_TIFF_G4...).
inline bool writePage(const std::string& path, const DrawnPage& page, int format) {
  Pix* drawn = drawPage(page);
  Pix* written = drawn;
  if (format == IFF_TIFF_G4) written = pixConvertTo1(drawn, 128);
  if (written != drawn) pixSetResolution(written, page.resolution, page.resolution);
  const bool ok = pixWrite(path.c_str(), written, format) == 0;
  if (written != drawn) pixDestroy(&written);
  pixDestroy(&drawn);
  return ok;
}

// Writes the pages as one multi-page TIFF (G4, 1 bit) at `path`.
inline bool writeMultipageTiff(const std::string& path, const std::vector<DrawnPage>& pages) {
  bool ok = true;
  for (size_t index = 0; index < pages.size(); ++index) {
    Pix* drawn = drawPage(pages[index]);
    Pix* binary = pixConvertTo1(drawn, 128);
    pixSetResolution(binary, pages[index].resolution, pages[index].resolution);
    ok = ok && pixWriteTiff(path.c_str(), binary, IFF_TIFF_G4, index == 0 ? "w" : "a") == 0;
    pixDestroy(&binary);
    pixDestroy(&drawn);
  }
  return ok;
}

// A letter of small print at 200 dpi, 630 words: far more edge components than
// the preparation takes for text, so the engine reads it as it is, a word at a
// time for several seconds.
inline DrawnPage denseLetter() {
  DrawnPage page;
  page.width = 1654;
  page.height = 2339;
  page.textScale = 0.4f;
  page.resolution = 200;
  for (int line = 0, number = 48213; line < 70; ++line) {
    std::string text;
    for (int k = 0; k < 9; ++k) text += "Account " + std::to_string(number++) + " ";
    page.lines.push_back(text);
  }
  return page;
}

// A photo of gravel as the engine sees it: short black strokes scattered over a
// white `width` x `height` page at 300 dpi, too many for the preparation and
// each one a word for the engine to try. The same `seed` draws the same page.
inline Pix* drawStrokes(int width, int height, unsigned seed) {
  Pix* strokes = pixCreate(width, height, 1);
  unsigned state = seed;
  auto next = [&state](int below) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % static_cast<unsigned>(below));
  };
  const int count = width / 20 * (height / 20);
  for (int i = 0; i < count; ++i) {
    const int x = next(width);
    const int y = next(height);
    pixRenderLine(strokes, x, y, x + next(25) - 12, y + next(41) - 20, 2 + next(3), L_SET_PIXELS);
  }
  Pix* gray = pixConvert1To8(nullptr, strokes, 255, 0);
  pixDestroy(&strokes);
  pixSetResolution(gray, 300, 300);
  return gray;
}

}  // namespace ocr_test

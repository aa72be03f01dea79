// Hostile image files of every format the OCR reads, each made to make a
// decoder produce a page larger than what its bytes were budgeted for, or the
// preparation fail or lose the text, or a stop wait on a decode. Each is
// refused, marked incomplete, or read as a good file is: never read clean
// with its text lost.

#include <allheaders.h>
#include <gtest/gtest.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <iostream>
#include <algorithm>
#include <string>
#include <vector>

#include "src/dlp/cap/ocr/CannyEdgeFilter.h"
#include "src/dlp/cap/ocr/ImagePages.h"
#include "src/dlp/cap/ocr/OcrEngine.h"
#include "src/dlp/cap/ocr/OcrImagePreparation.h"
#include "src/util/ProgramLocation.h"
#include "support/FileProbes.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/ocr/OcrCraftedImages.h"
#include "tests/dlp/cap/ocr/OcrDrawnImages.h"

namespace {

using ocr_core::detail::ImagePages;
using ocr_core::detail::PageLimits;
using ocr_test::bigEndian32;
using ocr_test::littleEndianBytes;

// ---- What the page reader and the decoder make of a file

PageLimits engineLimits() {
  PageLimits limits;
  limits.pages = ocr_core::MAX_IMAGE_PAGES;
  limits.pixels = ocr_core::MAX_IMAGE_PIXELS;
  limits.directoryBytes = ocr_core::detail::MAX_TIFF_DIRECTORY_BYTES;
  return limits;
}

struct Verdict {
  bool readable = false;  // the page reader takes it
  bool refused = false;   // taken, and refused whole
  int listed = 0;
  bool unlisted = false;
  int decoded = 0;
  // Pages the decoder made larger than their budget, and budgets past the
  // pixel limit: neither may ever happen.
  int decodedOverBudget = 0;
  int budgetsOverLimit = 0;
  std::string notes;
};

// The file read as the engine reads it, up to the decode of every listed page.
Verdict judge(const std::string& content) {
  Verdict verdict;
  ImagePages pages;
  bool stopped = false;
  verdict.readable = ocr_core::detail::readImagePages(content, engineLimits(), nullptr, pages, stopped);
  if (!verdict.readable) return verdict;
  verdict.refused = !pages.refusal.empty();
  if (verdict.refused) return verdict;
  verdict.listed = static_cast<int>(pages.pages.size());
  verdict.unlisted = pages.unlisted;
  double budgeted = 0;
  std::string cut = content;
  if (pages.chainCut != 0) cut.replace(pages.chainCut, pages.chainCutBytes, std::string(pages.chainCutBytes, '\0'));
  for (const ImagePages::Page& page : pages.pages) {
    budgeted += static_cast<double>(page.width) * page.height;
    if (page.width <= 0 || page.height <= 0) continue;
    Pix* pix = ocr_core::detail::decodeListedPage(cut, pages, page);
    if (pix == nullptr) continue;
    ++verdict.decoded;
    if (!ocr_core::detail::decodedWithinBudget(page, pixGetWidth(pix), pixGetHeight(pix))) {
      ++verdict.decodedOverBudget;
      verdict.notes += "decoded " + std::to_string(pixGetWidth(pix)) + "x" + std::to_string(pixGetHeight(pix)) +
                       " for a budget of " + std::to_string(page.width) + "x" + std::to_string(page.height) + "; ";
    }
    pixDestroy(&pix);
  }
  if (budgeted > ocr_core::MAX_IMAGE_PIXELS) ++verdict.budgetsOverLimit;
  return verdict;
}

struct HostileCase {
  const char* name;
  std::string content;
};

// Every case: refused, or each page decoded within its budget and the budgets
// within the limit.
void expectEveryPageWithinItsBudget(const std::vector<HostileCase>& cases) {
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.content.empty());
    const Verdict verdict = judge(c.content);
    EXPECT_EQ(verdict.decodedOverBudget, 0) << verdict.notes;
    EXPECT_EQ(verdict.budgetsOverLimit, 0);
    std::cout << c.name << ": " << (!verdict.readable ? "unreadable" : verdict.refused ? "refused" : "listed ")
              << (verdict.readable && !verdict.refused
                      ? std::to_string(verdict.listed) + ", decoded " + std::to_string(verdict.decoded) +
                            (verdict.unlisted ? ", more unlisted" : "")
                      : std::string())
              << "\n";
  }
}

// ---- TIFF by its directories, values placed where asked

constexpr uint32_t STRIP = 0xFFFFFF01;        // the strip's offset
constexpr uint32_t STRIP_BYTES = 0xFFFFFF02;  // its byte count
constexpr uint32_t DIRECTORY = 0xFFFFFF10;    // + n: the offset of directory n

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

constexpr uint16_t SHORT = 3;
constexpr uint16_t LONG = 4;

// A page of `width` x `height` of `bits` gray bits, `compression` 1 (none) or 4
// (G4), in one strip.
std::vector<Entry> grayPage(uint32_t width, uint32_t height, uint16_t bits = 1, uint16_t compression = 4) {
  return {{256, LONG, 1, width},       {257, LONG, 1, height},   {258, SHORT, 1, bits},
          {259, SHORT, 1, compression}, {262, SHORT, 1, 0},       {273, LONG, 1, STRIP},
          {277, SHORT, 1, 1},           {278, LONG, 1, height},   {279, LONG, 1, STRIP_BYTES}};
}

std::vector<Entry> with(std::vector<Entry> entries, size_t index, const Entry& entry) {
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
  return entries;
}

std::vector<Entry> replaced(std::vector<Entry> entries, size_t index, const Entry& entry) {
  entries[index] = entry;
  return entries;
}

// A little-endian TIFF of the directories, the first `chained` linked one to
// the next, over one strip of `strip` bytes.
std::string tiffOf(const std::vector<std::vector<Entry>>& directories, size_t chained, const std::string& strip) {
  std::string tiff = "II" + littleEndianBytes(42, 2) + littleEndianBytes(0, 4);
  const uint32_t stripAt = static_cast<uint32_t>(tiff.size());
  tiff += strip;
  std::vector<uint32_t> offsets;
  uint32_t at = static_cast<uint32_t>(tiff.size());
  for (const auto& entries : directories) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(2 + 12 * entries.size() + 4);
  }
  tiff.replace(4, 4, littleEndianBytes(offsets[0], 4));
  for (size_t d = 0; d < directories.size(); ++d) {
    tiff += littleEndianBytes(directories[d].size(), 2);
    for (const Entry& entry : directories[d]) {
      uint32_t value = entry.value;
      if (value == STRIP) value = stripAt;
      if (value == STRIP_BYTES) value = static_cast<uint32_t>(strip.size());
      if (value >= DIRECTORY && value < DIRECTORY + directories.size()) value = offsets[value - DIRECTORY];
      tiff += littleEndianBytes(entry.tag, 2) + littleEndianBytes(entry.type, 2) + littleEndianBytes(entry.count, 4) +
              littleEndianBytes(value, 4);
    }
    tiff += littleEndianBytes(d + 1 < chained ? offsets[d + 1] : 0, 4);
  }
  return tiff;
}

// Blank G4 rows: one "as the row above" code each.
std::string g4Rows(uint32_t rows) { return std::string((rows + 7) / 8, '\xff'); }

TEST(OcrHostileImages, TiffRepeatingTagsOtherThanItsSizeDecodesNoPageOverItsBudget) {
  const auto page = grayPage(12000, 12000);
  const auto small = grayPage(100, 100);
  const std::string rows = g4Rows(12000);
  const std::vector<HostileCase> cases = {
      {"StripOffsets repeated, the second past the end", tiffOf({with(page, 6, {273, LONG, 1, 0x7fffff00})}, 1, rows)},
      {"StripOffsets repeated, the first past the end", tiffOf({with(page, 5, {273, LONG, 1, 0x7fffff00})}, 1, rows)},
      {"StripOffsets repeated with a table of a million strips",
       tiffOf({with(small, 6, {273, LONG, 1000000, 8})}, 1, g4Rows(100))},
      {"BitsPerSample 1 then 16", tiffOf({with(small, 3, {258, SHORT, 1, 16})}, 1, g4Rows(100))},
      {"BitsPerSample 16 then 1", tiffOf({with(small, 2, {258, SHORT, 1, 16})}, 1, g4Rows(100))},
      {"SamplesPerPixel 1 then 4", tiffOf({with(small, 7, {277, SHORT, 1, 4})}, 1, g4Rows(100))},
      {"SamplesPerPixel 4 then 1", tiffOf({with(small, 6, {277, SHORT, 1, 4})}, 1, g4Rows(100))},
      {"Compression G4 then none", tiffOf({with(page, 4, {259, SHORT, 1, 1})}, 1, rows)},
      {"Compression none then G4", tiffOf({with(page, 3, {259, SHORT, 1, 1})}, 1, rows)},
      {"RowsPerStrip 1 then the height", tiffOf({with(small, 7, {278, LONG, 1, 1})}, 1, g4Rows(100))},
      {"RowsPerStrip 0", tiffOf({replaced(small, 7, {278, LONG, 1, 0})}, 1, g4Rows(100))},
      {"BitsPerSample 65535", tiffOf({replaced(small, 2, {258, SHORT, 1, 65535})}, 1, g4Rows(100))},
      {"BitsPerSample 0", tiffOf({replaced(small, 2, {258, SHORT, 1, 0})}, 1, g4Rows(100))},
      {"SamplesPerPixel 65535", tiffOf({replaced(small, 6, {277, SHORT, 1, 65535})}, 1, g4Rows(100))},
      {"ImageWidth a SHORT of 65535 over 2000 rows", tiffOf({replaced(grayPage(1, 2000), 0, {256, SHORT, 1, 65535})}, 1,
                                                            g4Rows(2000))},
      {"ImageWidth first as an ASCII entry, then 1", tiffOf({with(grayPage(1, 12000), 0, {256, 2, 4, 0x00303030})}, 1,
                                                           g4Rows(12000))},
      {"ImageWidth with two values", tiffOf({replaced(small, 0, {256, LONG, 2, 0x7fffff00})}, 1, g4Rows(100))},
      {"entries out of order, ImageWidth 1 after ImageLength, then 30000",
       tiffOf({{{257, LONG, 1, 30000},
                {256, LONG, 1, 1},
                {256, LONG, 1, 30000},
                {258, SHORT, 1, 1},
                {259, SHORT, 1, 4},
                {262, SHORT, 1, 0},
                {273, LONG, 1, STRIP},
                {277, SHORT, 1, 1},
                {278, LONG, 1, 30000},
                {279, LONG, 1, STRIP_BYTES}}},
              1, g4Rows(30000))},
  };
  expectEveryPageWithinItsBudget(cases);
}

TEST(OcrHostileImages, TiffSubDirectoriesAndTilesDecodeNoPageOverItsBudget) {
  const auto small = grayPage(100, 100);
  const auto large = grayPage(12000, 12000);
  const std::string rows = g4Rows(12000);
  // Tiles of 16 x 16 over a 12000-square page, the table claiming one tile.
  const std::vector<Entry> tiled = {{256, LONG, 1, 12000}, {257, LONG, 1, 12000}, {258, SHORT, 1, 1},
                                    {259, SHORT, 1, 4},     {262, SHORT, 1, 0},     {277, SHORT, 1, 1},
                                    {322, LONG, 1, 16},     {323, LONG, 1, 16},     {324, LONG, 1, STRIP},
                                    {325, LONG, 1, STRIP_BYTES}};
  const std::vector<HostileCase> cases = {
      {"a page whose SubIFDs lead to a 12000-square page", tiffOf({with(small, 9, {330, LONG, 1, DIRECTORY + 1}), large},
                                                                  1, rows)},
      {"a page whose ExifIFD leads to a 12000-square page",
       tiffOf({with(small, 9, {34665, LONG, 1, DIRECTORY + 1}), large}, 1, rows)},
      {"a small page with tile sizes and a strip table",
       tiffOf({with(with(small, 7, {322, LONG, 1, 16}), 8, {323, LONG, 1, 16})}, 1, g4Rows(100))},
      {"a 12000-square tiled page, one tile in its table", tiffOf({tiled}, 1, rows)},
      {"a 12000-square tiled page, tiles of 1 x 1", tiffOf({replaced(replaced(tiled, 6, {322, LONG, 1, 1}), 7,
                                                                    {323, LONG, 1, 1})},
                                                           1, rows)},
      {"a tiled page whose tiles are given as strips",
       tiffOf({replaced(replaced(tiled, 8, {273, LONG, 1, STRIP}), 9, {279, LONG, 1, STRIP_BYTES})}, 1, rows)},
      {"a strip page with a tile table and no tile sizes", tiffOf({with(small, 9, {324, LONG, 1, STRIP})}, 1, g4Rows(100))},
  };
  expectEveryPageWithinItsBudget(cases);
}

// ---- JPEG 2000

uint32_t bigEndian32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

ocr_test::DrawnPage cardPage() {
  ocr_test::DrawnPage page;
  page.lines = {"Card 4111111111111111"};
  return page;
}

std::string codestreamOf(const std::string& jp2) {
  const size_t box = ocr_test::jp2Box(jp2, "jp2c");
  return box == std::string::npos ? std::string() : jp2.substr(box + 8);
}

// `jp2` with its SIZ fields from Xsiz on (the four size words, the four tile
// words) replaced by `fields` (each a 32-bit word, as many as given).
std::string withSizFields(std::string jp2, const std::vector<uint32_t>& fields) {
  const size_t siz = jp2.find("\xff\x4f\xff\x51");
  for (size_t i = 0; i < fields.size(); ++i) jp2.replace(siz + 8 + 4 * i, 4, bigEndian32(fields[i]));
  return jp2;
}

TEST(OcrHostileImages, Jpeg2000BoxesAndCodestreamTricksDecodeNoPageOverItsBudget) {
  const std::string jp2 = ocr_test::jp2Of(cardPage());
  ASSERT_FALSE(jp2.empty());
  const size_t header = ocr_test::jp2Box(jp2, "jp2h");
  const uint32_t headerLength = bigEndian32At(jp2, header);
  const std::string headerBox = jp2.substr(header, headerLength);
  const std::string largeHeaderBox = ocr_test::jp2WithHeaderSize(jp2, 20000, 20000).substr(header, headerLength);
  const size_t siz = jp2.find("\xff\x4f\xff\x51");
  const uint32_t width = bigEndian32At(jp2, siz + 8);
  const uint32_t height = bigEndian32At(jp2, siz + 12);
  std::string manyComponents = codestreamOf(jp2);
  manyComponents.replace(40, 2, std::string("\x40\x00", 2));
  std::string subsampled = jp2;
  subsampled[siz + 42 + 1] = '\x02';
  subsampled[siz + 42 + 2] = '\x02';
  const std::vector<HostileCase> cases = {
      {"as written", jp2},
      {"a second, larger header box after the first",
       jp2.substr(0, header + headerLength) + largeHeaderBox + jp2.substr(header + headerLength)},
      {"a larger header box before the real one", jp2.substr(0, header) + largeHeaderBox + jp2.substr(header)},
      {"a second image header inside the header box, larger",
       [&] {
         std::string box = headerBox;
         const std::string inner = bigEndian32(22) + "ihdr" + ocr_test::jp2HeaderFields(20000, 20000);
         box.replace(0, 4, bigEndian32(headerLength + 22));
         return jp2.substr(0, header) + box + inner + jp2.substr(header + headerLength);
       }()},
      {"image offsets moving the area: Xsiz and XOsiz both up by 100000",
       withSizFields(jp2, {width + 100000, height + 100000, 100000, 100000, width, height, 100000, 100000})},
      {"image offsets with the tile grid left at 0",
       withSizFields(jp2, {width + 100000, height + 100000, 100000, 100000})},
      {"a codestream of 20000-square and headers to match",
       ocr_test::jp2WithHeaderSize(withSizFields(jp2, {20000, 20000, 0, 0, 20000, 20000}), 20000, 20000)},
      {"a codestream of tiny tiles", withSizFields(jp2, {width, height, 0, 0, 1, 1, 0, 0})},
      {"components subsampled by 2", subsampled},
      {"a bare codestream", codestreamOf(jp2)},
      {"a bare codestream of 16384 components", manyComponents},
      {"a bare codestream of 20000-square", withSizFields(codestreamOf(jp2), {20000, 20000, 0, 0, 20000, 20000})},
      {"a bare codestream offset by 1e9", withSizFields(codestreamOf(jp2), {width + 1000000000u, height + 1000000000u,
                                                                            1000000000u, 1000000000u})},
  };
  expectEveryPageWithinItsBudget(cases);
}

// ---- PNG and animated PNG

std::string pngHeaderOf(uint32_t width, uint32_t height) {
  return ocr_test::pngChunk("IHDR", bigEndian32(width) + bigEndian32(height) + std::string("\x08\0\0\0\0", 5));
}

std::string frameControl(uint32_t sequence, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
  return ocr_test::pngChunk("fcTL", bigEndian32(sequence) + bigEndian32(width) + bigEndian32(height) + bigEndian32(x) +
                                        bigEndian32(y) + std::string("\0\x01\0\x01\0\0", 6));
}

// `apng` with every frame control chunk after the first image rewritten by
// `rewrite` (given its data).
template <typename Rewrite>
std::string withFrameControls(const std::string& apng, Rewrite rewrite) {
  std::string out = apng.substr(0, 8);
  bool imageSeen = false;
  for (size_t at = 8; at + 12 <= apng.size();) {
    const uint32_t length = bigEndian32At(apng, at);
    const std::string type = apng.substr(at + 4, 4);
    std::string data = apng.substr(at + 8, length);
    if (type == "IDAT") imageSeen = true;
    if (type == "fcTL" && imageSeen) {
      out += ocr_test::pngChunk("fcTL", rewrite(data));
    } else {
      out += apng.substr(at, 12 + length);
    }
    at += 12 + length;
  }
  return out;
}

TEST(OcrHostileImages, PngHeadersAndAnimationFramesDecodeNoPageOverItsBudget) {
  const ocr_test::DrawnPage page = cardPage();
  const std::string png = ocr_test::pngOf(page);
  const std::string apng = ocr_test::animatedPngOf({page, page});
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(apng.empty());
  const auto sized = [](uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
    return [=](std::string data) {
      data.replace(4, 16, bigEndian32(width) + bigEndian32(height) + bigEndian32(x) + bigEndian32(y));
      return data;
    };
  };
  const std::vector<HostileCase> cases = {
      {"a second, larger header after the first", png.substr(0, 33) + pngHeaderOf(20000, 20000) + png.substr(33)},
      {"a larger header before the real one", png.substr(0, 8) + pngHeaderOf(20000, 20000) + png.substr(8)},
      {"a frame larger than the image", withFrameControls(apng, sized(12000, 12000, 0, 0))},
      {"a frame within the pixels but larger than the image", withFrameControls(apng, sized(9000, 9000, 0, 0))},
      {"a frame placed far outside the canvas", withFrameControls(apng, sized(1400, 400, 0xfffff000u, 0xfffff000u))},
      {"a frame of 1 x 1 carrying a whole image's data", withFrameControls(apng, sized(1, 1, 0, 0))},
      {"a frame of 0 x 0", withFrameControls(apng, sized(0, 0, 0, 0))},
      {"a frame control cut short", withFrameControls(apng, [](std::string data) { return data.substr(0, 8); })},
      {"an animation control claiming a billion frames", ocr_test::animated(png, 1000000000u)},
      {"a frame control before the image, larger than it",
       png.substr(0, 33) + frameControl(0, 20000, 20000, 0, 0) + png.substr(33)},
  };
  expectEveryPageWithinItsBudget(cases);
}

// ---- GIF

TEST(OcrHostileImages, GifScreensFramesAndCountsDecodeNoPageOverItsBudget) {
  const std::vector<HostileCase> cases = {
      {"a screen of 65535 square and a frame of 1", ocr_test::gifOfFrames(65535, 1, 1, 1)},
      {"a screen of 1 and a frame of 12000 square", ocr_test::gifOfFrames(1, 12000, 1, 1)},
      {"a screen of 1 and frames of 9000 square after the first", ocr_test::gifOfFrames(1, 1, 3, 9000)},
      {"a frame of 0 x 0", ocr_test::gifOfFrames(10, 0, 2, 1)},
      {"300,000 frames of 1 pixel", ocr_test::gifOfFrames(1, 1, 300000, 1)},
  };
  expectEveryPageWithinItsBudget(cases);
}

TEST(OcrHostileImages, GifOfHundredsOfThousandsOfFramesIsCountedQuicklyAndListedToThePageLimit) {
  const std::string gif = ocr_test::gifOfFrames(1, 1, 300000, 1);
  ImagePages pages;
  bool stopped = false;
  ASSERT_TRUE(ocr_core::detail::readImagePages(gif, engineLimits(), nullptr, pages, stopped));
  EXPECT_TRUE(pages.refusal.empty());
  EXPECT_EQ(pages.pages.size(), static_cast<size_t>(ocr_core::MAX_IMAGE_PAGES));
  EXPECT_TRUE(pages.unlisted);
  EXPECT_EQ(pages.count, 300000);
}

// ---- BMP

// A BMP of `width` x `height` 1-bit pixels (a negative height: rows top down),
// its info header `headerSize` bytes, of `compression`, with `dataBytes` bytes
// of image data (all white) whatever the size says.
std::string bmpOf(int32_t width, int32_t height, uint32_t headerSize, uint32_t compression, uint16_t bits,
                  size_t dataBytes) {
  const uint32_t palette = bits <= 8 ? (4u << bits) : 0;
  const uint32_t offset = 14 + headerSize + palette;
  std::string info = littleEndianBytes(headerSize, 4) + littleEndianBytes(static_cast<uint32_t>(width), 4) +
                     littleEndianBytes(static_cast<uint32_t>(height), 4) + littleEndianBytes(1, 2) +
                     littleEndianBytes(bits, 2) + littleEndianBytes(compression, 4) + littleEndianBytes(dataBytes, 4) +
                     littleEndianBytes(11811, 4) + littleEndianBytes(11811, 4) + littleEndianBytes(0, 4) +
                     littleEndianBytes(0, 4);
  info.resize(headerSize, '\0');
  std::string colours;
  for (uint32_t i = 0; i < palette / 4; ++i) {
    const char level = i == 0 ? '\0' : '\xff';
    colours += std::string(3, level) + '\0';
  }
  return "BM" + littleEndianBytes(offset + dataBytes, 4) + littleEndianBytes(0, 4) + littleEndianBytes(offset, 4) +
         info + colours + std::string(dataBytes, '\xff');
}

TEST(OcrHostileImages, BmpFieldsHeadersAndRunLengthsDecodeNoPageOverItsBudget) {
  const size_t rowBytes = 4 * ((100 + 31) / 32);
  const std::vector<HostileCase> cases = {
      {"as Leptonica writes it", ocr_test::bmpOf(cardPage())},
      {"a negative width", bmpOf(-100, 100, 40, 0, 1, rowBytes * 100)},
      {"a height of INT32_MIN", bmpOf(100, INT32_MIN, 40, 0, 1, rowBytes * 100)},
      {"rows top down", bmpOf(100, -100, 40, 0, 1, rowBytes * 100)},
      {"top down, 20000 square, no data", bmpOf(20000, -20000, 40, 0, 1, 0)},
      {"10000 square with no data", bmpOf(10000, 10000, 40, 0, 1, 0)},
      {"1 x 100,000,000 with no data", bmpOf(1, 100000000, 40, 0, 1, 0)},
      {"a version 4 header", bmpOf(100, 100, 108, 0, 1, rowBytes * 100)},
      {"a version 5 header", bmpOf(100, 100, 124, 0, 1, rowBytes * 100)},
      {"a version 5 header, 20000 square", bmpOf(20000, 20000, 124, 0, 1, 16)},
      {"an OS/2 core header", [&] {
         std::string core = bmpOf(100, 100, 12, 0, 1, rowBytes * 100);
         // Its width and height are 16-bit: 100 x 100, then the planes and bits.
         core.replace(18, 8, littleEndianBytes(100, 2) + littleEndianBytes(100, 2) + littleEndianBytes(1, 2) +
                                 littleEndianBytes(1, 2));
         return core;
       }()},
      {"run lengths of 8 bits, 12000 square", bmpOf(12000, 12000, 40, 1, 8, 64)},
      {"run lengths of 8 bits, 9000 square", bmpOf(9000, 9000, 40, 1, 8, 64)},
      {"32 bits of bit fields", bmpOf(100, 100, 40, 3, 32, 100 * 100 * 4)},
      {"a header size of 4 GiB", bmpOf(100, 100, 40, 0, 1, rowBytes * 100).replace(14, 4, littleEndianBytes(
                                                                                              0xffffffffu, 4))},
  };
  expectEveryPageWithinItsBudget(cases);
}

// ---- JPEG, PNM, WebP

// `jpeg` with a copy of its frame header stating `width` x `height` placed
// right after the first (or before it).
std::string withSecondFrameHeader(const std::string& jpeg, uint16_t width, uint16_t height, bool before) {
  size_t sof = jpeg.find("\xff\xc0");
  if (sof == std::string::npos) sof = jpeg.find("\xff\xc2");
  if (sof == std::string::npos) return std::string();
  const size_t length = static_cast<size_t>(static_cast<unsigned char>(jpeg[sof + 2])) << 8 |
                        static_cast<unsigned char>(jpeg[sof + 3]);
  std::string second = jpeg.substr(sof, 2 + length);
  second[5] = static_cast<char>(height >> 8);
  second[6] = static_cast<char>(height & 0xff);
  second[7] = static_cast<char>(width >> 8);
  second[8] = static_cast<char>(width & 0xff);
  const size_t at = before ? sof : sof + 2 + length;
  return jpeg.substr(0, at) + second + jpeg.substr(at);
}

std::string withFrameSize(const std::string& jpeg, uint16_t width, uint16_t height) {
  std::string out = jpeg;
  size_t sof = out.find("\xff\xc0");
  if (sof == std::string::npos) sof = out.find("\xff\xc2");
  out[sof + 5] = static_cast<char>(height >> 8);
  out[sof + 6] = static_cast<char>(height & 0xff);
  out[sof + 7] = static_cast<char>(width >> 8);
  out[sof + 8] = static_cast<char>(width & 0xff);
  return out;
}

TEST(OcrHostileImages, JpegPnmAndWebpHeadersDecodeNoPageOverItsBudget) {
  const ocr_test::DrawnPage page = cardPage();
  const std::string jpeg = ocr_test::jpegOf(page, false);
  const std::string progressive = ocr_test::jpegOf(page, true);
  const std::string pgm = "P5\n100 100\n255\n" + std::string(100 * 100, '\xff');
  const std::string webp = ocr_test::encoded(page, [](l_uint8** data, size_t* size, Pix* pix) {
    return pixWriteMemWebP(data, size, pix, 80, 0);
  });
  std::vector<HostileCase> cases = {
      {"a second, larger frame header after the first", withSecondFrameHeader(jpeg, 20000, 20000, false)},
      {"a second, smaller frame header after a larger first", withSecondFrameHeader(withFrameSize(jpeg, 20000, 20000),
                                                                                     1400, 400, false)},
      {"a larger frame header before the real one", withSecondFrameHeader(jpeg, 20000, 20000, true)},
      {"a progressive one with a second, larger frame header", withSecondFrameHeader(progressive, 20000, 20000, false)},
      {"a frame header of 9999 square over a small image's data", withFrameSize(jpeg, 9999, 9999)},
      {"a frame header of 65500 square", withFrameSize(jpeg, 65500, 65500)},
      {"a frame header of 65535 x 1", withFrameSize(jpeg, 65535, 1)},
      {"a PGM of 12000 square with little data", "P5\n12000 12000\n255\n" + std::string(100, '\xff')},
      {"a PGM of 9000 square with little data", "P5\n9000 9000\n255\n" + std::string(100, '\xff')},
      {"a PGM followed by a larger one", pgm + "P5\n12000 12000\n255\n" + std::string(100, '\xff')},
      {"a PAM of 16-bit RGBA, 9000 square, with little data",
       "P7\nWIDTH 9000\nHEIGHT 9000\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + std::string(100, '\xff')},
      {"a PGM whose maximum is 0", "P5\n100 100\n0\n" + std::string(100 * 100, '\0')},
      {"a PGM of negative width", "P5\n-100 100\n255\n" + std::string(100 * 100, '\0')},
  };
  if (!webp.empty() && webp.compare(12, 4, "VP8 ") == 0) {
    // A canvas larger than its one image, as an extended file says.
    const std::string image = webp.substr(12);
    const std::string vp8x = "VP8X" + littleEndianBytes(10, 4) + std::string(4, '\0') + littleEndianBytes(19999, 3) +
                             littleEndianBytes(19999, 3);
    const std::string body = "WEBP" + vp8x + image;
    cases.push_back({"a WebP whose canvas is larger than its image", "RIFF" + littleEndianBytes(body.size(), 4) + body});
  }
  expectEveryPageWithinItsBudget(cases);
}

// ---- The working scale

TEST(OcrHostileImages, AbsurdResolutionsAndShapesKeepTheWorkingImageWithinTheFilters) {
  struct Case {
    int width;
    int height;
    int xResolution;
    int yResolution;
  };
  const Case cases[] = {
      {8000, 5000, 1000000000, 1000000000}, {8000, 5000, 1, 1},         {8000, 5000, -5, -5},
      {8000, 5000, INT_MAX, 1},             {8000, 5000, 0, 1},         {10000, 10000, 1, 0},
      {1, 100000000, 300, 300},             {100000000, 1, 0, 0},       {2, 50000000, 1, 1},
      {46001, 2173, 300, 300},              {400, 250000, 0, 0},        {65535, 1525, 72, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.xResolution) +
                 "/" + std::to_string(c.yResolution));
    const float scale = ocr_core::detail::chooseWorkingScale(c.width, c.height, c.xResolution, c.yResolution);
    EXPECT_GT(scale, 0.0f);
    // The working side as the library computes it, in floats, rounded.
    const int longest = static_cast<int>(scale * static_cast<float>(std::max(c.width, c.height)) + 0.5f);
    EXPECT_LE(longest, ocr_core::detail::MAX_EDGE_IMAGE_SIDE);
    EXPECT_LE(static_cast<double>(scale) * scale * c.width * c.height,
              ocr_core::detail::MAX_WORKING_PIXELS * 1.0001);
  }
}

// ---- Through the engine: the text is read, or the read says it is not whole

class OcrHostileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    const std::string folder = root_.dir() + "/tessdata";
    qvp_test::makeDirectories(folder);
    ASSERT_EQ(symlink((qvp::getProgramPath() + "tessdata/eng.traineddata").c_str(), (folder + "/eng.traineddata").c_str()),
              0);
    engine_ = ocr_core::detail::makeOcrEngine(folder);
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override { ocr_core::detroyOcrEngine(&engine_); }

  // Read whole with the card found, or marked incomplete; never read clean
  // without it.
  void expectCardReadOrMarked(const std::string& content, const char* name) {
    const size_t logBefore = root_.logText().size();
    const ocr_core::ImageText read = ocr_core::readImageContent(engine_, content, name);
    const std::string logged = root_.logText().substr(logBefore);
    if (!read.read) return;  // unreadable: blocked and told
    EXPECT_TRUE(read.text.find("4111111111111111") != std::string::npos || read.incomplete)
        << "read clean without the card: '" << read.text << "'\n"
        << logged;
  }

  qvp_test::TempRoot root_;
  tesseract::TessBaseAPI* engine_ = nullptr;
};

// A card drawn at the built-in font's size (digits 58 pixels high) on a page of
// `width` x `height`, stating `resolution`, written in `format`.
std::string cardOn(int width, int height, int resolution, int format) {
  Pix* page = pixCreate(width, height, 8);
  pixSetAllArbitrary(page, 255);
  static L_BMF* font = bmfCreate(nullptr, 20);
  l_int32 overflow = 0;
  pixSetTextline(page, font, "Card 4111111111111111", 0x00000000, 40, 200, nullptr, &overflow);
  Pix* written = format == IFF_TIFF_G4 ? pixConvertTo1(page, 128) : pixClone(page);
  pixSetResolution(written, resolution, resolution);
  l_uint8* data = nullptr;
  size_t size = 0;
  const bool ok = pixWriteMem(&data, &size, written, format) == 0;
  std::string content = ok ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  lept_free(data);
  pixDestroy(&written);
  pixDestroy(&page);
  return content;
}

// The resolution a file states is the attacker's to choose: stated absurdly
// fine, it shrinks a page's normal-size text to nothing.
TEST_F(OcrHostileRead, CardAtNormalSizeUnderAnAbsurdStatedResolutionIsReadOrMarked) {
  struct Case {
    const char* name;
    int resolution;
    int format;
  };
  const Case cases[] = {
      {"png at 2400 dpi", 2400, IFF_PNG},
      {"tiff g4 at 2400 dpi", 2400, IFF_TIFF_G4},
      {"tiff g4 at 1e9 dpi", 1000000000, IFF_TIFF_G4},
      {"jpeg at 2400 dpi", 2400, IFF_JFIF_JPEG},
      {"png at 1200 dpi", 1200, IFF_PNG},
      {"png at 1 dpi", 1, IFF_PNG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = cardOn(9000, 1200, c.resolution, c.format);
    ASSERT_FALSE(content.empty());
    expectCardReadOrMarked(content, c.name);
  }
}

// A long strip within the pixels: its long side past what the edge filter
// takes shrinks the whole page, its text with it.
TEST_F(OcrHostileRead, CardAtNormalSizeOnAVeryLongStripIsReadOrMarked) {
  struct Case {
    const char* name;
    int width;
    int height;
  };
  const Case cases[] = {{"1400 x 70000", 1400, 70000}, {"400 x 250000", 400, 250000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = cardOn(c.width, c.height, 0, IFF_TIFF_G4);
    ASSERT_FALSE(content.empty());
    expectCardReadOrMarked(content, c.name);
  }
}

// A card on the first frame of a GIF of 300,000 frames: read, the rest marked.
TEST_F(OcrHostileRead, CardOnTheFirstOfHundredsOfThousandsOfGifFramesIsReadAndMarked) {
  std::string gif = ocr_test::gifOfPages({cardPage()});
  const std::string tiny = ocr_test::gifOfFrames(1, 1, 2, 1);
  // The tiny frames (descriptor and data) after the card's frame.
  const std::string frame = tiny.substr(13 + 6, 15);
  gif.pop_back();
  std::string frames;
  frames.reserve(frame.size() * 300000);
  for (int i = 0; i < 300000; ++i) frames += frame;
  gif += frames + "\x3b";
  const ocr_core::ImageText read = ocr_core::readImageContent(engine_, gif, "frames.gif");
  EXPECT_TRUE(read.read) << root_.logText();
  EXPECT_TRUE(read.incomplete) << root_.logText();
  EXPECT_NE(read.text.find("4111111111111111"), std::string::npos) << read.text;
}

// A stop asked while a hostile page is being decoded comes back promptly.
TEST_F(OcrHostileRead, StopDuringTheDecodeOfAHostilePageComesBackPromptly) {
  struct Case {
    const char* name;
    std::string content;
  };
  ocr_test::DrawnPage wide = cardPage();
  const std::vector<Case> cases = {
      {"a 9999-square JPEG frame over a small image's data", withFrameSize(ocr_test::jpegOf(wide, true), 9999, 9999)},
      {"a 10000-square blank G4 TIFF", tiffOf({grayPage(10000, 10000)}, 1, g4Rows(10000))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point asked;
    ocr_core::detail::ImageLimits limits;
    limits.beforeDecode = [&](int) {
      asked = std::chrono::steady_clock::now();
      stop = true;
    };
    const ocr_core::ImageText read =
        ocr_core::detail::readImageContent(engine_, c.content, c.name, limits, [&stop] { return stop.load(); });
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(stop.load());
    EXPECT_FALSE(read.read);
    // Generous against a loaded machine; the goal is 2 s.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 5000);
    std::cout << c.name << ": came back " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
              << " ms after the stop\n";
  }
}

}  // namespace

namespace {

// A card on the second frame of an animation, behind a blank first frame: read
// (a blocking policy needs its text), or marked.
TEST_F(OcrHostileRead, CardOnASecondAnimationFrameIsReadOrMarked) {
  ocr_test::DrawnPage blank;
  blank.lines = {};
  const ocr_test::DrawnPage card = cardPage();
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"animated png", ocr_test::animatedPngOf({blank, card})},
      {"gif", ocr_test::gifOfPages({blank, card})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.content.empty());
    const ocr_core::ImageText read = ocr_core::readImageContent(engine_, c.content, c.name);
    EXPECT_TRUE(read.read) << root_.logText();
    EXPECT_NE(read.text.find("4111111111111111"), std::string::npos) << read.text << "\n" << root_.logText();
  }
}

}  // namespace

namespace {

// A stop asked a while into the read, whatever step it meets (the decode, the
// preparation of a large page, the recognition), comes back promptly.
TEST_F(OcrHostileRead, StopAWhileIntoTheReadOfALargePageComesBackPromptly) {
  const std::string content = cardOn(10000, 10000, 300, IFF_TIFF_G4);
  ASSERT_FALSE(content.empty());
  for (const int afterMs : {300, 1500, 4000}) {
    SCOPED_TRACE(afterMs);
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> asked{false};
    std::chrono::steady_clock::time_point askedAt;
    const auto stop = [&] {
      if (asked) return true;
      if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(afterMs)) return false;
      askedAt = std::chrono::steady_clock::now();
      asked = true;
      return true;
    };
    const ocr_core::ImageText read =
        ocr_core::detail::readImageContent(engine_, content, "large.tif", ocr_core::detail::ImageLimits(), stop);
    const auto end = std::chrono::steady_clock::now();
    if (!asked) continue;  // read whole before the stop
    EXPECT_FALSE(read.read);
    const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(end - askedAt).count();
    EXPECT_LT(waited, 5000);
    std::cout << "stop after " << afterMs << " ms: came back " << waited << " ms after it was seen\n";
  }
}

}  // namespace

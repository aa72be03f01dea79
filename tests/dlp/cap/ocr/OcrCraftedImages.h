#pragma once
// Image files made to cost a decoder more than their pixels: a TIFF whose
// pages all point at one large strip table, a GIF of large frames, a JPEG of
// many scans, an animated PNG; and drawn pages encoded in memory.

#include <allheaders.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "tests/dlp/cap/ocr/OcrDrawnImages.h"

namespace ocr_test {

// Little-endian bytes of `value`, `size` of them.
inline std::string littleEndianBytes(uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// A TIFF of `pages` pages of 1 x `rows` white pixels, one row per strip, whose
// directories all point at the same strip tables and the same data byte: the
// tables are small on disk and large for a decoder that reads each page's
// directory again and again.
inline std::string tiffSharingStrips(int pages, uint32_t rows) {
  std::string tiff = "II" + littleEndianBytes(42, 2) + littleEndianBytes(0, 4);
  const uint32_t data = static_cast<uint32_t>(tiff.size());
  tiff += '\0';
  const uint32_t offsets = static_cast<uint32_t>(tiff.size());
  for (uint32_t i = 0; i < rows; ++i) tiff += littleEndianBytes(data, 4);
  const uint32_t counts = static_cast<uint32_t>(tiff.size());
  for (uint32_t i = 0; i < rows; ++i) tiff += littleEndianBytes(1, 4);
  const auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return littleEndianBytes(tag, 2) + littleEndianBytes(type, 2) + littleEndianBytes(count, 4) +
           littleEndianBytes(value, 4);
  };
  uint32_t directory = static_cast<uint32_t>(tiff.size());
  tiff.replace(4, 4, littleEndianBytes(directory, 4));
  for (int page = 0; page < pages; ++page) {
    const uint32_t next = page + 1 < pages ? directory + 2 + 9 * 12 + 4 : 0;
    tiff += littleEndianBytes(9, 2) + entry(256, 4, 1, 1) + entry(257, 4, 1, rows) + entry(258, 3, 1, 1) +
            entry(259, 3, 1, 1) + entry(262, 3, 1, 0) + entry(273, 4, rows, offsets) + entry(277, 3, 1, 1) +
            entry(278, 4, 1, 1) + entry(279, 4, rows, counts) + littleEndianBytes(next, 4);
    directory = next;
  }
  return tiff;
}

// A GIF whose screen is `screen` pixels square, with `frames` frames: the first
// `first` pixels square, the others `others` square, each holding the codes of
// one black pixel (what a decoder makes of the rest of a larger frame is its
// own affair).
inline std::string gifOfFrames(int screen, int first, int frames, int others) {
  std::string gif =
      "GIF89a" + littleEndianBytes(screen, 2) + littleEndianBytes(screen, 2) + "\x80" + std::string(2, '\0');
  gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
  for (int frame = 0; frame < frames; ++frame) {
    const int side = frame == 0 ? first : others;
    gif += "\x2c" + littleEndianBytes(0, 2) + littleEndianBytes(0, 2) + littleEndianBytes(side, 2) +
           littleEndianBytes(side, 2) + std::string(1, '\0');
    // Code size 2: clear (4), colour 0, end (5), three bits each.
    gif += std::string("\x02\x02\x44\x01\x00", 5);
  }
  return gif + "\x3b";
}

// The JPEG `jpeg` with its last scan repeated until it holds `scans` scans.
inline std::string withScansRepeated(const std::string& jpeg, int scans) {
  const size_t lastScan = jpeg.rfind("\xff\xda");
  const size_t end = jpeg.rfind("\xff\xd9");
  if (lastScan == std::string::npos || end == std::string::npos) return jpeg;
  int present = 0;
  for (size_t at = jpeg.find("\xff\xda"); at != std::string::npos; at = jpeg.find("\xff\xda", at + 2)) ++present;
  std::string repeated = jpeg.substr(0, end);
  for (int i = present; i < scans; ++i) repeated += jpeg.substr(lastScan, end - lastScan);
  return repeated + "\xff\xd9";
}

// `page` drawn and encoded in memory by `write`, one of Leptonica's writers
// (given the data and size to fill and the image).
template <typename Write>
inline std::string encoded(const DrawnPage& page, Write write) {
  Pix* drawn = drawPage(page);
  l_uint8* data = nullptr;
  size_t size = 0;
  const bool written = write(&data, &size, drawn) == 0;
  std::string bytes = written ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  lept_free(data);
  pixDestroy(&drawn);
  return bytes;
}

inline std::string jpegOf(const DrawnPage& page, bool progressive) {
  return encoded(page, [progressive](l_uint8** data, size_t* size, Pix* pix) {
    return pixWriteMemJpeg(data, size, pix, 75, progressive ? 1 : 0);
  });
}

inline std::string pngOf(const DrawnPage& page) {
  return encoded(page, [](l_uint8** data, size_t* size, Pix* pix) { return pixWriteMemPng(data, size, pix, 0.0f); });
}

// `png` with an animation control chunk saying it holds `frames` frames.
inline std::string animated(const std::string& png, uint32_t frames) {
  std::string chunk = "acTL";
  for (uint32_t value : {frames, 0u}) {
    for (int i = 3; i >= 0; --i) chunk += static_cast<char>((value >> (8 * i)) & 0xff);
  }
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  std::string length("\0\0\0\x08", 4);
  std::string crcBytes;
  for (int i = 3; i >= 0; --i) crcBytes += static_cast<char>((crc >> (8 * i)) & 0xff);
  const size_t idat = png.find("IDAT") - 4;
  return png.substr(0, idat) + length + chunk + crcBytes + png.substr(idat);
}

}  // namespace ocr_test

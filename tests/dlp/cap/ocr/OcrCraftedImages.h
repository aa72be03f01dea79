#pragma once
// Image files made to cost a decoder more than their pixels: a TIFF whose
// pages all point at one large strip table, a GIF of large frames, a JPEG of
// many scans, an animated PNG; and drawn pages encoded in memory.

#include <allheaders.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Big-endian bytes of `value`, four of them.
inline std::string bigEndian32(uint32_t value) {
  std::string bytes;
  for (int i = 3; i >= 0; --i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// A PNG chunk of `type` holding `data`, with its length and CRC.
inline std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return bigEndian32(static_cast<uint32_t>(data.size())) + body + bigEndian32(static_cast<uint32_t>(crc));
}

// `png` with an animation control chunk saying it holds `frames` frames.
inline std::string animated(const std::string& png, uint32_t frames) {
  const size_t idat = png.find("IDAT") - 4;
  return png.substr(0, idat) + pngChunk("acTL", bigEndian32(frames) + bigEndian32(0)) + png.substr(idat);
}

// The data of the chunks of `type` in `png`, one after the other.
inline std::string pngChunkData(const std::string& png, const std::string& type) {
  std::string data;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[at + i]);
    if (png.compare(at + 4, 4, type) == 0) data += png.substr(at + 8, length);
    at += 12 + static_cast<size_t>(length);
  }
  return data;
}

// An animated PNG whose frames are the drawn pages (all of one size): the first
// is the image every PNG reader shows, the others follow as animation frames.
inline std::string animatedPngOf(const std::vector<DrawnPage>& pages) {
  const std::string first = pngOf(pages[0]);
  const std::string header = first.substr(8, 25);
  const uint32_t width = static_cast<uint32_t>(pages[0].width);
  const uint32_t height = static_cast<uint32_t>(pages[0].height);
  uint32_t sequence = 0;
  const auto frameControl = [&]() {
    return pngChunk("fcTL", bigEndian32(sequence++) + bigEndian32(width) + bigEndian32(height) + bigEndian32(0) +
                                bigEndian32(0) + std::string("\0\x01\0\x01\0\0", 6));
  };
  std::string png = first.substr(0, 8) + header +
                    pngChunk("acTL", bigEndian32(static_cast<uint32_t>(pages.size())) + bigEndian32(0));
  png += frameControl() + pngChunk("IDAT", pngChunkData(first, "IDAT"));
  for (size_t index = 1; index < pages.size(); ++index) {
    png += frameControl();
    png += pngChunk("fdAT", bigEndian32(sequence++) + pngChunkData(pngOf(pages[index]), "IDAT"));
  }
  return png + pngChunk("IEND", "");
}

// `png` with an ancillary chunk before its image header holding the fields of
// a header of `width` x `height`, where a reader that takes the header from
// fixed offsets finds them.
inline std::string withChunkBeforeHeader(const std::string& png, uint32_t width, uint32_t height) {
  return png.substr(0, 8) + pngChunk("quIt", bigEndian32(width) + bigEndian32(height) + std::string("\x08\0\0\0\0", 5)) +
         png.substr(8);
}

// ---- TIFF by its directory entries

struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

constexpr uint16_t TIFF_SHORT = 3;
constexpr uint16_t TIFF_LONG = 4;
constexpr uint16_t TIFF_IMAGE_WIDTH = 256;
constexpr uint16_t TIFF_IMAGE_LENGTH = 257;
constexpr uint16_t TIFF_STRIP_OFFSETS = 273;
constexpr uint16_t TIFF_ORIENTATION = 274;
constexpr uint16_t TIFF_STRIP_BYTE_COUNTS = 279;

// The entries of a blank 1-bit G4 page of `width` x `height` in one strip.
inline std::vector<TiffEntry> blankG4Page(uint32_t width, uint32_t height) {
  return {{TIFF_IMAGE_WIDTH, TIFF_LONG, 1, width},
          {TIFF_IMAGE_LENGTH, TIFF_LONG, 1, height},
          {258, TIFF_SHORT, 1, 1},
          {259, TIFF_SHORT, 1, 4},
          {262, TIFF_SHORT, 1, 0},
          {TIFF_STRIP_OFFSETS, TIFF_LONG, 1, 0},
          {277, TIFF_SHORT, 1, 1},
          {278, TIFF_LONG, 1, height},
          {TIFF_STRIP_BYTE_COUNTS, TIFF_LONG, 1, 0}};
}

// `entries` with `entry` placed before the one at `index`.
inline std::vector<TiffEntry> withEntry(std::vector<TiffEntry> entries, size_t index, const TiffEntry& entry) {
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
  return entries;
}

// A little-endian TIFF of one directory per page, its entries written as given
// (repeats and all), every page pointing at one strip of `rows` blank G4 rows:
// each row a single "as the row above" code, so a page of any width costs a
// bit per row on disk.
inline std::string tiffOfDirectories(const std::vector<std::vector<TiffEntry>>& pages, uint32_t rows) {
  std::string tiff = "II" + littleEndianBytes(42, 2) + littleEndianBytes(0, 4);
  const uint32_t strip = static_cast<uint32_t>(tiff.size());
  const uint32_t stripBytes = (rows + 7) / 8;
  tiff += std::string(stripBytes, '\xff');
  tiff.replace(4, 4, littleEndianBytes(tiff.size(), 4));
  for (size_t page = 0; page < pages.size(); ++page) {
    const std::vector<TiffEntry>& entries = pages[page];
    const size_t next = page + 1 < pages.size() ? tiff.size() + 2 + 12 * entries.size() + 4 : 0;
    tiff += littleEndianBytes(entries.size(), 2);
    for (const TiffEntry& entry : entries) {
      uint32_t value = entry.value;
      if (entry.tag == TIFF_STRIP_OFFSETS) value = strip;
      if (entry.tag == TIFF_STRIP_BYTE_COUNTS) value = stripBytes;
      tiff += littleEndianBytes(entry.tag, 2) + littleEndianBytes(entry.type, 2) + littleEndianBytes(entry.count, 4) +
              littleEndianBytes(value, 4);
    }
    tiff += littleEndianBytes(next, 4);
  }
  return tiff;
}

// ---- JPEG 2000, BMP and GIF pages

inline std::string jp2Of(const DrawnPage& page) {
  return encoded(page, [](l_uint8** data, size_t* size, Pix* pix) { return pixWriteMemJp2k(data, size, pix, 34, 0, 0, 0); });
}

// Where the box of `type` begins among the top-level boxes of `jp2`; npos when
// there is none.
inline size_t jp2Box(const std::string& jp2, const std::string& type) {
  for (size_t at = 0; at + 8 <= jp2.size();) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(jp2[at + i]);
    if (jp2.compare(at + 4, 4, type) == 0) return at;
    if (length < 8) break;
    at += length;
  }
  return std::string::npos;
}

// The fields of a JP2 image header box of `width` x `height` (8-bit gray).
inline std::string jp2HeaderFields(uint32_t width, uint32_t height) {
  return bigEndian32(height) + bigEndian32(width) + std::string("\0\x01\x07\x07\0\0", 6);
}

// `jp2` with an XML box before its header box holding the bytes of an image
// header box of `width` x `height`, at a 4-byte boundary, where a reader that
// looks for those bytes anywhere finds them first.
inline std::string jp2WithDecoyHeader(const std::string& jp2, uint32_t width, uint32_t height) {
  const size_t header = jp2Box(jp2, "jp2h");
  std::string xml = "<d>";
  while ((header + 8 + xml.size()) % 4 != 0) xml += ' ';
  xml += "ihdr" + jp2HeaderFields(width, height) + "</d>";
  return jp2.substr(0, header) + bigEndian32(static_cast<uint32_t>(8 + xml.size())) + "xml " + xml + jp2.substr(header);
}

// `jp2` whose image header box states `width` x `height`, its codestream left
// as it is.
inline std::string jp2WithHeaderSize(std::string jp2, uint32_t width, uint32_t height) {
  const size_t fields = jp2.find("ihdr", jp2Box(jp2, "jp2h")) + 4;
  jp2.replace(fields, 8, bigEndian32(height) + bigEndian32(width));
  return jp2;
}

inline std::string bmpOf(const DrawnPage& page) {
  return encoded(page, [](l_uint8** data, size_t* size, Pix* pix) {
    Pix* binary = pixConvertTo1(pix, 128);
    const int written = pixWriteMemBmp(data, size, binary);
    pixDestroy(&binary);
    return written;
  });
}

// The drawn pages as the frames of one GIF, each 1 bit: every page written by
// Leptonica, its colour table moved into its frame.
inline std::string gifOfPages(const std::vector<DrawnPage>& pages) {
  std::string gif;
  for (const DrawnPage& page : pages) {
    const std::string one = encoded(page, [](l_uint8** data, size_t* size, Pix* pix) {
      Pix* binary = pixConvertTo1(pix, 128);
      const int written = pixWriteMemGif(data, size, binary);
      pixDestroy(&binary);
      return written;
    });
    const unsigned char screenFlags = static_cast<unsigned char>(one[10]);
    const size_t tableSize = (screenFlags & 0x80) ? 3u << ((screenFlags & 7) + 1) : 0;
    const size_t screenEnd = 13 + tableSize;
    if (gif.empty()) gif = one.substr(0, screenEnd);
    // Extensions are skipped up to the frame.
    size_t at = screenEnd;
    while (at < one.size() && one[at] == '\x21') {
      at += 2;
      while (at < one.size() && one[at] != '\0') at += 1 + static_cast<unsigned char>(one[at]);
      ++at;
    }
    std::string descriptor = one.substr(at, 10);
    descriptor[9] = static_cast<char>((static_cast<unsigned char>(descriptor[9]) & 0x40) | 0x80 | (screenFlags & 7));
    size_t end = at + 10 + ((static_cast<unsigned char>(one[at + 9]) & 0x80) ? 3u << ((one[at + 9] & 7) + 1) : 0);
    const size_t data = end;
    end += 1;
    while (end < one.size() && one[end] != '\0') end += 1 + static_cast<unsigned char>(one[end]);
    ++end;
    gif += descriptor + one.substr(13, tableSize) + one.substr(data, end - data);
  }
  return gif + "\x3b";
}

}  // namespace ocr_test

#pragma once
// The readers ImagePages uses for its formats, each in the unit of its format
// family: the TIFF directory walk (TiffPages.cpp) and the frames of an
// animation (AnimationFrames.cpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "src/dlp/cap/ocr/ImagePages.h"

namespace ocr_core {
namespace detail {

// How often long walks ask whether to stop: every so many steps.
constexpr unsigned STOP_CHECK_STEPS = 256;

// True when `step` is one at which to ask, and a stop is asked for.
inline bool stopAsked(const std::function<bool()>& stopRequested, unsigned step) {
  return step % STOP_CHECK_STEPS == 0 && stopRequested && stopRequested();
}

// The pages of a TIFF, found by walking its directory chain from the first.
bool readTiffPages(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                   ImagePages& pages, bool& stopped);

// The frames of a GIF, each a page decoded on its own.
bool readGifFrames(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                   ImagePages& pages, bool& stopped);

// The image of a PNG, then the frames of its animation, each a page decoded on
// its own.
bool readPngPages(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                  ImagePages& pages, bool& stopped);

// A frame page of a PNG as a PNG file of its own.
std::string pngFrameFile(const std::string& content, const ImagePages& pages, const ImagePages::Page& page);

// The big-endian number of four bytes at `at`, which the caller has checked.
inline uint32_t bigEndian32At(const std::string& content, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(content[at + i]);
  return value;
}

}  // namespace detail
}  // namespace ocr_core

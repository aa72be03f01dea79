#pragma once
// The readers ImagePages uses for its formats, each in the unit of its format
// family: the TIFF directory walk (TiffPages.cpp) and the frames of an
// animation (AnimationFrames.cpp).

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

// The frames of a GIF.
bool readGifFrames(const std::string& content, const PageLimits& limits, const std::function<bool()>& stopRequested,
                   ImagePages& pages, bool& stopped);

// Frames of an animated PNG besides its default image: they are not read.
int extraPngFrames(const std::string& content);

}  // namespace detail
}  // namespace ocr_core

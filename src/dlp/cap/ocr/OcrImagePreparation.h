#pragma once

#include <functional>
#include <vector>

struct Pix;
struct Boxa;

// Preparing an image for the OCR engine: the engine reads clean, upright,
// black-on-white text at about 300 dpi best, so the image is brought to that
// scale, its character-like edge components are binarised one by one with
// their polarity corrected, put back on a white page, and the page deskewed.

// What the preparation decided. The caller owns `image` (pixDestroy).
struct ExtractTextResult {
  Pix* image;                 // the prepared 1-bit page; null when skipped, read unprepared or failed
  float scale;                // the working scale chosen for the image
  bool tooManyComponents;     // given up: far too many edge components to be text
  bool readUnprepared;        // so few edge components that the image is read as loaded
  bool failed;                // a step could not be done (memory, the library's limits, a stop):
                              // the image was neither prepared nor judged
};

extern "C" {

// Prepares `pix` (any depth; not changed, not freed). A result without image
// and without any flag judged the image to hold no text (a side too short for
// a character); every step that fails sets `failed` instead, and whatever it
// had decided is dropped.
ExtractTextResult pixExtractText(Pix* pix);
}

namespace ocr_core {
namespace detail {

// While one lives, the preparation and the edge detection on its thread ask
// `stopRequested` between their steps and every few rows, and give up (a
// result without image, or no edges) once it is true: a large page takes
// seconds to prepare.
class PreparationStop {
 public:
  explicit PreparationStop(const std::function<bool()>& stopRequested);
  ~PreparationStop();
  PreparationStop(const PreparationStop&) = delete;
  PreparationStop& operator=(const PreparationStop&) = delete;

 private:
  const std::function<bool()>* previous_;
};
// True when a stop was asked of the preparation running on this thread.
bool preparationStopped();

// Images whose edges make more components than this are not text.
constexpr int MAX_EDGE_COMPONENTS = 10000;
// Nor those with more character boxes than this after filtering.
constexpr int MAX_CHARACTER_BOXES = 5200;
// The working image holds about this many pixels at most.
constexpr double MAX_WORKING_PIXELS = 100000000.0;
// A stated resolution shrinks the image by this much at most: a 2400-dpi scan
// is worked at 300 dpi, a finer one with its text larger than that rather than
// vanishing.
constexpr float MIN_WORKING_SCALE = 0.125f;
// Below this working scale, text of a screen's size (12 to 20 pixels high)
// shrinks under what the engine reads. A file states its own resolution, so a
// page worked this small is read but its result is marked incomplete.
constexpr float SMALL_TEXT_SCALE = 0.5f;

// The scale that brings a `width` x `height` image of the given resolutions
// (0 or less for unknown) to about 300 dpi, snapped to whole numbers near
// them and shrinking by MIN_WORKING_SCALE at most; a large image without
// resolution is taken at its size. Whatever it says, the working image holds
// about MAX_WORKING_PIXELS at most (both sides shrunk alike) and no side
// longer than the edge detector takes.
float chooseWorkingScale(int width, int height, int xResolution, int yResolution);
// `scale` snapped: to its whole part when its fraction is below 0.15 and that
// part is at least 1, to the next whole number when it lacks less than 0.15
// to it, else unchanged. It is never snapped to 0.
float snapScale(float scale);

// A box as (left, top, width, height).
struct BoxRect {
  int left;
  int top;
  int width;
  int height;
};

// Which of `boxes` remain once boxes that enclose others are judged: a box
// enclosing five or more others is a frame and goes; a box enclosing one to
// four keeps, and those it encloses go (the inner contours of a character).
// Every box is judged against the same list.
std::vector<bool> boxesKeptAfterNesting(const std::vector<BoxRect>& boxes);

// The boxes of `components` (edge components of a `width` x `height` working
// image) that may be characters: larger than 15 pixels, below 8% of the
// image, of a width/height ratio from 0.08 to 10, sorted by that ratio, and
// without nested boxes. A new list, or null on failure.
Boxa* selectCharacterBoxes(Boxa* components, int width, int height);

// The 1-bit piece for one box: the gray piece thresholded at the mean of its
// edge pixels (inside its one-pixel frame), inverted when that mean is lighter
// than the piece's background (light text on dark). Null when the piece has no
// edge pixel inside its frame or on failure.
Pix* binarisePiece(Pix* grayPiece, Pix* edgePiece);

}  // namespace detail
}  // namespace ocr_core

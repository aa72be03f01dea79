#pragma once

#include <array>
#include <cstdint>

struct Pix;

// The edge detector that OCR preparation runs over a page: a Canny detector of
// our own over Leptonica images. It smooths the gray image with a 5 x 5
// Gaussian, takes Sobel gradients, thins edges to their ridge, thresholds them
// by Otsu's method and links weak edges to strong ones by hysteresis.
//
// Memory stays near two bytes per pixel beside the images (the smoothed image
// and one byte of edge value, later edge class, per pixel): gradients and
// magnitudes are recomputed from the smoothed image where they are needed
// rather than kept in maps, and they come out the same each time.
extern "C" {

// A new 1-bit image of the input's size with the edge pixels set, or null when
// the image cannot be made gray without a colour map, a side is below 3 or
// above 46,000 pixels, or memory runs out. The input is not changed.
Pix* pixCannyEdgeFilter(Pix* pix);

// The horizontal and vertical gradients at a border pixel of the smoothed
// image (`rows` holds its `height` rows of `width` bytes); interior pixels use
// the same formulas inline. Gradients run to the right and upwards.
int32_t dx_general(const uint8_t* const* rows, int32_t row, int32_t column, int32_t width, int32_t height);
int32_t dy_general(const uint8_t* const* rows, int32_t row, int32_t column, int32_t width, int32_t height);
}

namespace ocr_core {
namespace detail {

// The largest side the detector takes; longer sides would overflow its sums.
constexpr int MAX_EDGE_IMAGE_SIDE = 46000;
// The shortest: its gradients need a pixel on either side.
constexpr int MIN_EDGE_IMAGE_SIDE = 3;

// The direction of a gradient in four classes: 0 horizontal (|gy| / |gx|
// below tan 22.5 degrees), 2 vertical (at or above tan 67.5 degrees, gx = 0
// included), 1 and 3 the diagonals where gx and gy have the same and opposite
// signs.
int gradientDirectionClass(int32_t gx, int32_t gy);

// Otsu's threshold over a histogram of 256 edge values: the first value that
// maximises the between-class variance of the values at or below it and those
// above it; 0 when every count lies in one value.
int otsuThreshold(const std::array<uint64_t, 256>& histogram);

// The smoothed image of an 8-bit gray image without colour map, as the
// detector sees it (`width` x `height` bytes in rows), for tests that check it
// against a reference; false when the image is not such an image.
bool smoothForEdges(Pix* gray, uint8_t* smoothed);

}  // namespace detail
}  // namespace ocr_core

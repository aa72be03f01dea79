#include "src/dlp/cap/ocr/CannyEdgeFilter.h"
#include "src/dlp/cap/ocr/OcrImagePreparation.h"

#include <allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace {

// Edge classes, kept in the byte that first held the edge value. A strong
// pixel found by a flood whose queue was full waits as PENDING for a later
// scan, so the queue stays small however large the image.
enum EdgeClass : uint8_t { NONE = 0, STRONG = 1, WEAK = 2, PENDING = 3 };

const size_t FLOOD_QUEUE_LIMIT = size_t(1) << 20;
// Rows worked between two looks at the stop of the preparation.
const int32_t ROWS_PER_STOP_CHECK = 64;

// tan 22.5 and tan 67.5 degrees.
const double LOWER_DIRECTION_RATIO = 0.41421356237309503;
const double UPPER_DIRECTION_RATIO = 2.414213562373095;

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixHolder = std::unique_ptr<Pix, PixDeleter>;

inline int32_t at(const uint8_t* const* rows, int32_t row, int32_t column) { return rows[row][column]; }

// Sobel gradients at an interior pixel.
inline void interiorGradient(const uint8_t* above, const uint8_t* here, const uint8_t* below, int32_t x, int32_t& gx,
                             int32_t& gy) {
  gx = (above[x + 1] - above[x - 1]) + 2 * (here[x + 1] - here[x - 1]) + (below[x + 1] - below[x - 1]);
  gy = (above[x - 1] - below[x - 1]) + 2 * (above[x] - below[x]) + (above[x + 1] - below[x + 1]);
}

// The gradients of every pixel of one row, handed to `use(x, gx, gy)`.
template <typename Use>
void forEachGradientOfRow(const uint8_t* const* rows, int32_t y, int32_t width, int32_t height, Use use) {
  const bool interiorRow = y > 0 && y < height - 1;
  for (int32_t x = 0; x < width; ++x) {
    int32_t gx;
    int32_t gy;
    if (interiorRow && x > 0 && x < width - 1) {
      interiorGradient(rows[y - 1], rows[y], rows[y + 1], x, gx, gy);
    } else {
      gx = dx_general(rows, y, x, width, height);
      gy = dy_general(rows, y, x, width, height);
    }
    use(x, gx, gy);
  }
}

inline double magnitudeOf(int32_t gx, int32_t gy) {
  return std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
}

// One row of magnitudes and direction classes, computed when the thinning
// reaches it.
struct GradientRow {
  std::vector<double> magnitude;
  std::vector<uint8_t> direction;
};

void computeGradientRow(const uint8_t* const* rows, int32_t y, int32_t width, int32_t height, GradientRow& out) {
  forEachGradientOfRow(rows, y, width, height, [&](int32_t x, int32_t gx, int32_t gy) {
    // A flat pixel has no edge whatever its direction, and most pixels of a
    // page are flat.
    if (gx == 0 && gy == 0) {
      out.magnitude[x] = 0;
      out.direction[x] = 0;
      return;
    }
    out.magnitude[x] = magnitudeOf(gx, gy);
    out.direction[x] = static_cast<uint8_t>(ocr_core::detail::gradientDirectionClass(gx, gy));
  });
}

// The thinned edge value (0 to 255) of every pixel, into `values`; the
// outer frame and pixels that are not a ridge of the magnitude get 0.
// False when a stop of the preparation was asked meanwhile.
bool thinEdges(const uint8_t* const* rows, int32_t width, int32_t height, uint8_t* values) {
  double largestSquare = 0;
  for (int32_t y = 0; y < height; ++y) {
    if (y % ROWS_PER_STOP_CHECK == 0 && ocr_core::detail::preparationStopped()) return false;
    forEachGradientOfRow(rows, y, width, height, [&](int32_t, int32_t gx, int32_t gy) {
      const double square = static_cast<double>(gx) * gx + static_cast<double>(gy) * gy;
      if (square > largestSquare) largestSquare = square;
    });
  }
  std::fill(values, values + size_t(width) * height, 0);
  const double largest = std::sqrt(largestSquare);
  if (largest == 0) return true;
  const double factor = 255.0 / largest;

  GradientRow ring[3];
  for (GradientRow& row : ring) {
    row.magnitude.resize(width);
    row.direction.resize(width);
  }
  computeGradientRow(rows, 0, width, height, ring[0]);
  computeGradientRow(rows, 1, width, height, ring[1]);
  for (int32_t y = 1; y < height - 1; ++y) {
    if (y % ROWS_PER_STOP_CHECK == 0 && ocr_core::detail::preparationStopped()) return false;
    const GradientRow& above = ring[(y - 1) % 3];
    const GradientRow& here = ring[y % 3];
    GradientRow& below = ring[(y + 1) % 3];
    computeGradientRow(rows, y + 1, width, height, below);
    uint8_t* out = values + size_t(y) * width;
    for (int32_t x = 1; x < width - 1; ++x) {
      const double m = here.magnitude[x];
      if (m == 0) continue;
      double first;
      double second;
      switch (here.direction[x]) {
        case 0:
          first = here.magnitude[x - 1];
          second = here.magnitude[x + 1];
          break;
        case 1:
          first = below.magnitude[x - 1];
          second = above.magnitude[x + 1];
          break;
        case 2:
          first = above.magnitude[x];
          second = below.magnitude[x];
          break;
        default:
          first = above.magnitude[x - 1];
          second = below.magnitude[x + 1];
          break;
      }
      if (m >= first && m >= second) out[x] = static_cast<uint8_t>(static_cast<int>(factor * m + 0.5));
    }
  }
  return true;
}

// Turns every weak pixel connected (8 ways, through weak pixels) to a strong
// one into a strong pixel, and the other weak pixels into none.
void linkWeakEdges(uint8_t* classes, int32_t width, int32_t height) {
  std::deque<size_t> queue;
  bool pendingLeft = false;
  auto expand = [&](size_t index) {
    const int32_t y = static_cast<int32_t>(index / width);
    const int32_t x = static_cast<int32_t>(index % width);
    for (int32_t dy = -1; dy <= 1; ++dy) {
      const int32_t ny = y + dy;
      if (ny < 0 || ny >= height) continue;
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t nx = x + dx;
        if ((dx == 0 && dy == 0) || nx < 0 || nx >= width) continue;
        const size_t neighbour = size_t(ny) * width + nx;
        if (classes[neighbour] != WEAK) continue;
        if (queue.size() < FLOOD_QUEUE_LIMIT) {
          classes[neighbour] = STRONG;
          queue.push_back(neighbour);
        } else {
          classes[neighbour] = PENDING;
          pendingLeft = true;
        }
      }
    }
  };
  auto flood = [&](size_t start) {
    expand(start);
    while (!queue.empty()) {
      const size_t next = queue.front();
      queue.pop_front();
      expand(next);
    }
  };
  const size_t count = size_t(width) * height;
  for (size_t index = 0; index < count; ++index) {
    if (classes[index] == STRONG) flood(index);
  }
  while (pendingLeft) {
    pendingLeft = false;
    for (size_t index = 0; index < count; ++index) {
      if (classes[index] != PENDING) continue;
      classes[index] = STRONG;
      flood(index);
    }
  }
  for (size_t index = 0; index < count; ++index) {
    if (classes[index] == WEAK) classes[index] = NONE;
  }
}

// The mirrored index of a coordinate up to 2 outside [0, size): -1 is 0, -2
// is 1, size is size - 1, size + 1 is size - 2.
inline int32_t mirrored(int32_t i, int32_t size) {
  if (i < 0) return -1 - i;
  if (i >= size) return 2 * size - 1 - i;
  return i;
}

}  // namespace

extern "C" int32_t dx_general(const uint8_t* const* rows, int32_t row, int32_t column, int32_t width,
                              int32_t height) {
  int32_t left = column - 1;
  int32_t right = column + 1;
  if (column == 0) {
    left = 0;
    right = 1;
  } else if (column == width - 1) {
    left = width - 2;
    right = width - 1;
  }
  const bool corner = (column == 0 || column == width - 1) && (row == 0 || row == height - 1);
  if (corner) return 2 * (at(rows, row, right) - at(rows, row, left));
  int32_t gradient = 0;
  for (int32_t offset = -1; offset <= 1; ++offset) {
    const int32_t r = row + offset;
    if (r < 0 || r >= height) continue;
    gradient += (offset == 0 ? 2 : 1) * (at(rows, r, right) - at(rows, r, left));
  }
  return gradient;
}

extern "C" int32_t dy_general(const uint8_t* const* rows, int32_t row, int32_t column, int32_t width,
                              int32_t height) {
  int32_t above = row - 1;
  int32_t below = row + 1;
  if (row == 0) {
    above = 0;
    below = 1;
  } else if (row == height - 1) {
    above = height - 2;
    below = height - 1;
  }
  int32_t gradient = 0;
  for (int32_t offset = -1; offset <= 1; ++offset) {
    const int32_t c = column + offset;
    if (c < 0 || c >= width) continue;
    gradient += (offset == 0 ? 2 : 1) * (at(rows, above, c) - at(rows, below, c));
  }
  return gradient;
}

namespace ocr_core {
namespace detail {

int gradientDirectionClass(int32_t gx, int32_t gy) {
  const double ratio = std::fabs(static_cast<double>(gy)) / std::fabs(static_cast<double>(gx));
  if (ratio < LOWER_DIRECTION_RATIO) return 0;
  if (ratio >= UPPER_DIRECTION_RATIO) return 2;
  return ((gx < 0) != (gy < 0)) ? 3 : 1;
}

int otsuThreshold(const std::array<uint64_t, 256>& histogram) {
  double total = 0;
  double sumAll = 0;
  for (int value = 0; value < 256; ++value) {
    total += static_cast<double>(histogram[value]);
    sumAll += static_cast<double>(value) * static_cast<double>(histogram[value]);
  }
  double weightBelow = 0;
  double sumBelow = 0;
  double best = 0;
  int threshold = 0;
  for (int value = 0; value < 256; ++value) {
    weightBelow += static_cast<double>(histogram[value]);
    if (weightBelow == 0) continue;
    const double weightAbove = total - weightBelow;
    if (weightAbove == 0) break;
    sumBelow += static_cast<double>(value) * static_cast<double>(histogram[value]);
    const double meanBelow = sumBelow / weightBelow;
    const double meanAbove = (sumAll - sumBelow) / weightAbove;
    const double variance = weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    if (variance > best) {
      best = variance;
      threshold = value;
    }
  }
  return threshold;
}

bool smoothForEdges(Pix* gray, uint8_t* smoothed) {
  if (gray == nullptr || pixGetDepth(gray) != 8 || pixGetColormap(gray) != nullptr) return false;
  const int32_t width = pixGetWidth(gray);
  const int32_t height = pixGetHeight(gray);
  if (width < 3 || height < 3) return false;
  L_KERNEL* gaussian = makeGaussianKernel(2, 2, 1.15f, 1.0f);
  if (gaussian == nullptr) return false;
  L_KERNEL* kernel = kernelNormalize(gaussian, 1.0f);
  kernelDestroy(&gaussian);
  if (kernel == nullptr) return false;
  float weights[5][5];
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) kernelGetElement(kernel, i, j, &weights[i][j]);
  }
  kernelDestroy(&kernel);

  // The source rows under the kernel, each with its two mirrored columns on
  // either side, as plain bytes. The five rows a pixel row needs are five
  // neighbouring source rows, so row r can live in slot r % 5 and each source
  // row is copied once.
  const l_uint32* data = pixGetData(gray);
  const int32_t wordsPerLine = pixGetWpl(gray);
  const size_t paddedWidth = size_t(width) + 4;
  std::vector<uint8_t> padded(5 * paddedWidth);
  int32_t slotRow[5] = {-1, -1, -1, -1, -1};
  std::vector<float> sums(width);
  for (int32_t y = 0; y < height; ++y) {
    if (y % ROWS_PER_STOP_CHECK == 0 && preparationStopped()) return false;
    const uint8_t* kernelRows[5];
    for (int i = 0; i < 5; ++i) {
      const int32_t sourceRow = mirrored(y + i - 2, height);
      uint8_t* slot = padded.data() + size_t(sourceRow % 5) * paddedWidth;
      if (slotRow[sourceRow % 5] != sourceRow) {
        const l_uint32* line = data + size_t(sourceRow) * wordsPerLine;
        for (int32_t x = 0; x < width; ++x) slot[x + 2] = GET_DATA_BYTE(line, x);
        slot[0] = slot[3];
        slot[1] = slot[2];
        slot[width + 2] = slot[width + 1];
        slot[width + 3] = slot[width];
        slotRow[sourceRow % 5] = sourceRow;
      }
      kernelRows[i] = slot;
    }
    // Each output adds its 25 products in the same order (kernel row by row);
    // running the pixels of a row side by side lets them proceed at once.
    float* __restrict accumulated = sums.data();
    std::fill(accumulated, accumulated + width, 0.0f);
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) {
        const float weight = weights[i][j];
        const uint8_t* __restrict source = kernelRows[i] + j;
        for (int32_t x = 0; x < width; ++x) accumulated[x] += weight * source[x];
      }
    }
    uint8_t* out = smoothed + size_t(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const int value = static_cast<int>(std::fabs(sums[x]) + 0.5f);
      out[x] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
  }
  return true;
}

}  // namespace detail
}  // namespace ocr_core

extern "C" Pix* pixCannyEdgeFilter(Pix* pix) {
  if (pix == nullptr) return nullptr;
  PixHolder gray(pixGetDepth(pix) == 8 && pixGetColormap(pix) == nullptr ? pixClone(pix) : pixConvertTo8(pix, 0));
  if (!gray || pixGetColormap(gray.get()) != nullptr) return nullptr;
  const int32_t width = pixGetWidth(gray.get());
  const int32_t height = pixGetHeight(gray.get());
  if (width > ocr_core::detail::MAX_EDGE_IMAGE_SIDE || height > ocr_core::detail::MAX_EDGE_IMAGE_SIDE ||
      width < ocr_core::detail::MIN_EDGE_IMAGE_SIDE || height < ocr_core::detail::MIN_EDGE_IMAGE_SIDE) {
    return nullptr;
  }
  const size_t count = size_t(width) * height;
  std::unique_ptr<uint8_t[]> smoothed(new (std::nothrow) uint8_t[count]);
  std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[count]);
  if (!smoothed || !values) return nullptr;
  if (!ocr_core::detail::smoothForEdges(gray.get(), smoothed.get())) return nullptr;
  gray.reset();

  std::vector<const uint8_t*> rows(height);
  for (int32_t y = 0; y < height; ++y) rows[y] = smoothed.get() + size_t(y) * width;
  if (!thinEdges(rows.data(), width, height, values.get())) return nullptr;
  smoothed.reset();

  std::array<uint64_t, 256> histogram{};
  for (size_t index = 0; index < count; ++index) ++histogram[values[index]];
  const int high = ocr_core::detail::otsuThreshold(histogram);
  const int low = high / 2;
  for (size_t index = 0; index < count; ++index) {
    const int value = values[index];
    values[index] = value > high ? STRONG : (value > low ? WEAK : NONE);
  }
  linkWeakEdges(values.get(), width, height);

  Pix* edges = pixCreate(width, height, 1);
  if (edges == nullptr) return nullptr;
  pixCopyResolution(edges, pix);
  l_uint32* data = pixGetData(edges);
  const int32_t wordsPerLine = pixGetWpl(edges);
  for (int32_t y = 0; y < height; ++y) {
    l_uint32* line = data + size_t(y) * wordsPerLine;
    const uint8_t* classes = values.get() + size_t(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      if (classes[x] == STRONG) SET_DATA_BIT(line, x);
    }
  }
  return edges;
}

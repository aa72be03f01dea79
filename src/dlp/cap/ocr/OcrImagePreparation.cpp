#include "src/dlp/cap/ocr/OcrImagePreparation.h"

#include <allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "src/dlp/cap/ocr/CannyEdgeFilter.h"

namespace {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
struct BoxaDeleter {
  void operator()(Boxa* boxa) const { boxaDestroy(&boxa); }
};
struct BoxDeleter {
  void operator()(Box* box) const { boxDestroy(&box); }
};
struct NumaDeleter {
  void operator()(Numa* numa) const { numaDestroy(&numa); }
};
using PixHolder = std::unique_ptr<Pix, PixDeleter>;
using BoxaHolder = std::unique_ptr<Boxa, BoxaDeleter>;
using BoxHolder = std::unique_ptr<Box, BoxDeleter>;
using NumaHolder = std::unique_ptr<Numa, NumaDeleter>;

// The resolution assumed for an image that names none.
const float UNKNOWN_RESOLUTION = 96.0f;
const float TARGET_RESOLUTION = 300.0f;
const float LARGEST_SCALE = 2.0f;
const float SNAP_DISTANCE = 0.15f;
// Smaller images are never scaled down.
const int SMALL_IMAGE_SIDES = 10000;
// An image without resolution this large is taken as a scan at its size, and
// one a little smaller is doubled at most.
const double UNSCALED_AREA_WITHOUT_RESOLUTION = 5100000.0;
const double DOUBLED_AREA_WITHOUT_RESOLUTION = 4000000.0;

const int SMALLEST_BOX_AREA = 15;
const double LARGEST_BOX_SHARE = 0.08;
const double SMALLEST_BOX_RATIO = 0.08;
const double LARGEST_BOX_RATIO = 10.0;
// A box enclosing this many others is a frame or a table border.
const int FRAME_INNER_BOXES = 5;
// Pieces painted between two looks at the stop.
const size_t PIECES_PER_STOP_CHECK = 256;

thread_local const std::function<bool()>* t_preparationStop = nullptr;

bool lies_inside(const ocr_core::detail::BoxRect& inner, const ocr_core::detail::BoxRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top &&
         inner.left + inner.width <= outer.left + outer.width && inner.top + inner.height <= outer.top + outer.height;
}

// The gray value at (column, row) of an 8-bit image.
inline int grayAt(Pix* pix, int column, int row) {
  const l_uint32* line = pixGetData(pix) + size_t(row) * pixGetWpl(pix);
  return GET_DATA_BYTE(line, column);
}

// The median of the twelve pixels around the four corners of a piece: the
// gray of what surrounds the character.
double backgroundLevel(Pix* gray) {
  const int w = pixGetWidth(gray);
  const int h = pixGetHeight(gray);
  int samples[12] = {
      grayAt(gray, 0, 0),         grayAt(gray, 1, 0),         grayAt(gray, 0, 1),
      grayAt(gray, w - 2, 0),     grayAt(gray, w - 1, 0),     grayAt(gray, w - 1, 1),
      grayAt(gray, 0, h - 2),     grayAt(gray, 0, h - 1),     grayAt(gray, 1, h - 1),
      grayAt(gray, w - 1, h - 2), grayAt(gray, w - 2, h - 1), grayAt(gray, w - 1, h - 1),
  };
  std::sort(samples, samples + 12);
  return (samples[5] + samples[6]) / 2.0;
}

std::vector<ocr_core::detail::BoxRect> rectsOf(Boxa* boxa) {
  std::vector<ocr_core::detail::BoxRect> rects;
  const int count = boxaGetCount(boxa);
  rects.reserve(count);
  for (int i = 0; i < count; ++i) {
    ocr_core::detail::BoxRect rect{0, 0, 0, 0};
    boxaGetBoxGeometry(boxa, i, &rect.left, &rect.top, &rect.width, &rect.height);
    rects.push_back(rect);
  }
  return rects;
}

// The binarised piece (see binarisePiece); null with `failed` when it could
// not be made, null alone when the piece has no edge inside its frame.
Pix* binariseOrFail(Pix* grayPiece, Pix* edgePiece, bool& failed) {
  failed = true;
  if (grayPiece == nullptr || edgePiece == nullptr || pixGetDepth(grayPiece) != 8 || pixGetDepth(edgePiece) != 1) {
    return nullptr;
  }
  const int w = pixGetWidth(grayPiece);
  const int h = pixGetHeight(grayPiece);
  if (w != pixGetWidth(edgePiece) || h != pixGetHeight(edgePiece)) return nullptr;
  failed = false;
  // A piece of a side under 3 has no inside of its frame, so no edge there.
  if (w < 3 || h < 3) return nullptr;
  double sum = 0;
  long count = 0;
  for (int row = 1; row <= h - 2; ++row) {
    const l_uint32* edgeLine = pixGetData(edgePiece) + size_t(row) * pixGetWpl(edgePiece);
    for (int column = 1; column <= w - 2; ++column) {
      if (GET_DATA_BIT(edgeLine, column) == 0) continue;
      sum += grayAt(grayPiece, column, row);
      ++count;
    }
  }
  if (count == 0) return nullptr;
  const double mean = sum / static_cast<double>(count);
  Pix* binary = pixConvertTo1(grayPiece, static_cast<int>(mean));
  if (binary == nullptr) {
    failed = true;
    return nullptr;
  }
  if (mean > backgroundLevel(grayPiece)) pixInvert(binary, binary);
  return binary;
}

// Binarises the piece under `box` (grown by a pixel each side) and paints it
// black over black onto `page`; false on failure.
bool paintPiece(Pix* page, Pix* gray, Pix* edges, const ocr_core::detail::BoxRect& rect) {
  BoxHolder grown(boxCreate(rect.left - 1, rect.top - 1, rect.width + 2, rect.height + 2));
  if (!grown) return false;
  Box* clipped = nullptr;
  PixHolder grayPiece(pixClipRectangle(gray, grown.get(), &clipped));
  BoxHolder clippedHolder(clipped);
  PixHolder edgePiece(pixClipRectangle(edges, grown.get(), nullptr));
  if (!grayPiece || !edgePiece || !clipped) return false;
  bool failed = false;
  PixHolder binary(binariseOrFail(grayPiece.get(), edgePiece.get(), failed));
  // A piece without edges adds nothing; one that could not be binarised is a
  // hole in the page.
  if (!binary) return !failed;
  l_int32 x = 0;
  l_int32 y = 0;
  l_int32 w = 0;
  l_int32 h = 0;
  boxGetGeometry(clipped, &x, &y, &w, &h);
  return pixRasterop(page, x, y, w, h, PIX_PAINT, binary.get(), 0, 0) == 0;
}

}  // namespace

namespace ocr_core {
namespace detail {

PreparationStop::PreparationStop(const std::function<bool()>& stopRequested) : previous_(t_preparationStop) {
  t_preparationStop = stopRequested ? &stopRequested : nullptr;
}

PreparationStop::~PreparationStop() { t_preparationStop = previous_; }

bool preparationStopped() { return t_preparationStop != nullptr && (*t_preparationStop)(); }

float snapScale(float scale) {
  const float whole = std::floor(scale);
  const float fraction = scale - whole;
  // Below 1 the whole part is 0, no image at all: such a scale only snaps up.
  if (fraction < SNAP_DISTANCE && whole >= 1) return whole;
  if (1 - fraction < SNAP_DISTANCE) return whole + 1;
  return scale;
}

float chooseWorkingScale(int width, int height, int xResolution, int yResolution) {
  // A resolution that is no number of dots (0, or negative from a file's
  // overflowing field) is none.
  const bool xStated = xResolution > 0;
  const bool yStated = yResolution > 0;
  const float xDpi = xStated ? static_cast<float>(xResolution) : UNKNOWN_RESOLUTION;
  const float yDpi = yStated ? static_cast<float>(yResolution) : UNKNOWN_RESOLUTION;
  float scale = std::max(std::min(LARGEST_SCALE, TARGET_RESOLUTION / xDpi),
                         std::min(LARGEST_SCALE, TARGET_RESOLUTION / yDpi));
  if (static_cast<long long>(width) + height < SMALL_IMAGE_SIDES) scale = std::max(scale, 1.0f);
  scale = std::max(snapScale(scale), MIN_WORKING_SCALE);
  // A large image without resolution is a scan or a screenshot at its size:
  // decided before the area cap, which would otherwise leave it just below 2.
  const double area = static_cast<double>(width) * height;
  if ((!xStated || !yStated) && scale >= 2) {
    if (area > UNSCALED_AREA_WITHOUT_RESOLUTION) {
      scale = 1;
    } else if (area > DOUBLED_AREA_WITHOUT_RESOLUTION) {
      scale = 2;
    }
  }
  // Both sides shrink by the same factor, so the area by its square.
  const double scaledArea = static_cast<double>(scale) * scale * area;
  if (scaledArea > MAX_WORKING_PIXELS) scale = static_cast<float>(scale * std::sqrt(MAX_WORKING_PIXELS / scaledArea));
  // Nor may a side pass what the edge detector takes.
  const double longestSide = std::max(width, height);
  if (static_cast<double>(scale) * longestSide > MAX_EDGE_IMAGE_SIDE) {
    scale = static_cast<float>(MAX_EDGE_IMAGE_SIDE / longestSide);
  }
  return scale;
}

std::vector<bool> boxesKeptAfterNesting(const std::vector<BoxRect>& boxes) {
  const size_t count = boxes.size();
  std::vector<bool> kept(count, true);
  // Boxes by left edge, so that each box looks only at those starting inside it.
  std::vector<size_t> byLeft(count);
  for (size_t i = 0; i < count; ++i) byLeft[i] = i;
  std::sort(byLeft.begin(), byLeft.end(), [&](size_t a, size_t b) { return boxes[a].left < boxes[b].left; });
  std::vector<size_t> inner;
  for (size_t j = 0; j < count; ++j) {
    const BoxRect& outer = boxes[j];
    auto first = std::lower_bound(byLeft.begin(), byLeft.end(), outer.left,
                                  [&](size_t index, int left) { return boxes[index].left < left; });
    inner.clear();
    for (auto it = first; it != byLeft.end() && boxes[*it].left <= outer.left + outer.width; ++it) {
      if (*it != j && lies_inside(boxes[*it], outer)) inner.push_back(*it);
    }
    if (inner.size() >= static_cast<size_t>(FRAME_INNER_BOXES)) {
      kept[j] = false;
    } else {
      for (size_t k : inner) kept[k] = false;
    }
  }
  return kept;
}

Boxa* selectCharacterBoxes(Boxa* components, int width, int height) {
  BoxaHolder large(boxaSelectByArea(components, SMALLEST_BOX_AREA, L_SELECT_IF_GT, nullptr));
  if (!large) return nullptr;
  const int largestArea = static_cast<int>(LARGEST_BOX_SHARE * width * height + 0.5);
  BoxaHolder sized(boxaSelectByArea(large.get(), largestArea, L_SELECT_IF_LT, nullptr));
  if (!sized) return nullptr;
  BoxaHolder sorted(boxaSort(sized.get(), L_SORT_BY_ASPECT_RATIO, L_SORT_INCREASING, nullptr));
  if (!sorted) return nullptr;
  BoxaHolder shaped(boxaCreate(boxaGetCount(sorted.get())));
  if (!shaped) return nullptr;
  for (const BoxRect& rect : rectsOf(sorted.get())) {
    const double ratio = static_cast<double>(rect.width) / static_cast<double>(rect.height);
    if (ratio < SMALLEST_BOX_RATIO || ratio > LARGEST_BOX_RATIO) continue;
    Box* box = boxCreate(rect.left, rect.top, rect.width, rect.height);
    if (box == nullptr || boxaAddBox(shaped.get(), box, L_INSERT) != 0) return nullptr;
  }
  const std::vector<bool> kept = boxesKeptAfterNesting(rectsOf(shaped.get()));
  NumaHolder indicator(numaCreate(static_cast<int>(kept.size())));
  if (!indicator) return nullptr;
  for (bool keep : kept) numaAddNumber(indicator.get(), keep ? 1 : 0);
  return boxaSelectWithIndicator(shaped.get(), indicator.get(), nullptr);
}

Pix* binarisePiece(Pix* grayPiece, Pix* edgePiece) {
  bool failed = false;
  return binariseOrFail(grayPiece, edgePiece, failed);
}

}  // namespace detail
}  // namespace ocr_core

extern "C" ExtractTextResult pixExtractText(Pix* pix) {
  using namespace ocr_core::detail;
  ExtractTextResult result{nullptr, 0.0f, false, false, false};
  // Whatever a failed step had decided goes with it: the image is neither
  // prepared nor judged, and its reader must not take it as empty.
  const auto failed = [&result]() {
    result.failed = true;
    result.tooManyComponents = false;
    result.readUnprepared = false;
    return result;
  };
  if (pix == nullptr) return failed();
  // An 8-bit gray input is only read, so it is shared rather than copied.
  PixHolder gray(pixGetDepth(pix) == 8 && pixGetColormap(pix) == nullptr ? pixClone(pix) : pixConvertTo8(pix, 0));
  if (!gray) return failed();
  const int width = pixGetWidth(gray.get());
  const int height = pixGetHeight(gray.get());
  result.scale = chooseWorkingScale(width, height, pixGetXRes(gray.get()), pixGetYRes(gray.get()));
  if (result.scale != 1.0f) {
    gray.reset(pixScale(gray.get(), result.scale, result.scale));
    if (!gray) return failed();
  }
  const int workingWidth = pixGetWidth(gray.get());
  const int workingHeight = pixGetHeight(gray.get());
  // A sliver too narrow for an edge holds no character: judged, not failed.
  if (workingWidth < MIN_EDGE_IMAGE_SIDE || workingHeight < MIN_EDGE_IMAGE_SIDE) return result;

  if (preparationStopped()) return failed();
  PixHolder edges(pixCannyEdgeFilter(gray.get()));
  if (!edges || preparationStopped()) return failed();
  BoxaHolder components(pixConnCompBB(edges.get(), 8));
  if (!components || preparationStopped()) return failed();
  const int componentCount = boxaGetCount(components.get());
  if (componentCount <= 2) {
    result.readUnprepared = true;
    return result;
  }
  if (componentCount > MAX_EDGE_COMPONENTS) {
    result.tooManyComponents = true;
    return result;
  }
  BoxaHolder boxes(selectCharacterBoxes(components.get(), workingWidth, workingHeight));
  components.reset();
  if (!boxes) return failed();
  if (boxaGetCount(boxes.get()) > MAX_CHARACTER_BOXES) {
    result.tooManyComponents = true;
    return result;
  }

  // Pieces are cut, binarised and painted one at a time, so overlapping boxes
  // never hold more than one piece in memory.
  PixHolder page(pixCreate(workingWidth, workingHeight, 1));
  if (!page) return failed();
  pixCopyResolution(page.get(), gray.get());
  size_t painted = 0;
  for (const BoxRect& rect : rectsOf(boxes.get())) {
    if (++painted % PIECES_PER_STOP_CHECK == 0 && preparationStopped()) return failed();
    if (!paintPiece(page.get(), gray.get(), edges.get(), rect)) return failed();
  }
  boxes.reset();
  edges.reset();
  gray.reset();
  if (preparationStopped()) return failed();

  // A page that cannot be deskewed is read as it stands.
  Pix* deskewed = pixFindSkewAndDeskew(page.get(), 0, nullptr, nullptr);
  if (deskewed != nullptr) page.reset(deskewed);
  result.image = page.release();
  return result;
}

// Preparation of images for OCR (edge detection, component filtering,
// binarisation and deskew) on pages of text drawn with Leptonica's built-in
// font. Run each benchmark alone (--benchmark_filter), so that the process's
// peak resident size, which getrusage reports for the whole run, is its own.

#include <allheaders.h>
#include <benchmark/benchmark.h>

#include <string>

#include "bench/PeakResident.h"
#include "src/dlp/cap/ocr/OcrImagePreparation.h"

namespace {

const char* const TEXT_LINES[] = {
    "Quarterly invoice 48213 for Northwind Traders Limited, payment due Friday the 14th.",
    "Account 4929 1234 5678 9012 held by Jane Example, 221B Baker Street, London NW1 6XE.",
    "The committee reviewed the annual figures and approved the budget for next year.",
};

// A white 8-bit page of `width` x `height` at `dpi`, covered with lines of
// text drawn in black with the built-in 20-point font.
Pix* textPage(int width, int height, int dpi) {
  Pix* page = pixCreate(width, height, 8);
  pixSetAllArbitrary(page, 255);
  pixSetResolution(page, dpi, dpi);
  L_BMF* font = bmfCreate(nullptr, 20);
  const int lineHeight = font->lineheight + font->lineheight / 4;
  int line = 0;
  for (int y = 3 * lineHeight; y + lineHeight < height - 2 * lineHeight; y += lineHeight, ++line) {
    for (int x = 100; x < width - 400;) {
      l_int32 drawn = 0;
      l_int32 overflow = 0;
      pixSetTextline(page, font, TEXT_LINES[line % 3], 0, x, y, &drawn, &overflow);
      x += drawn + 60;
      if (overflow) break;
    }
  }
  bmfDestroy(&font);
  return page;
}

void prepare(benchmark::State& state, int width, int height, int dpi) {
  Pix* page = textPage(width, height, dpi);
  for (auto _ : state) {
    ExtractTextResult result = pixExtractText(page);
    benchmark::DoNotOptimize(result.image);
    state.counters["scale"] = result.scale;
    state.counters["prepared"] = result.image != nullptr;
    pixDestroy(&result.image);
  }
  state.counters["peak_rss_mib"] = qvp_bench::processPeakResidentMiB();
  pixDestroy(&page);
}

// An A4 page scanned at 300 dpi: worked at its own size. Target: at most 1 s,
// peak under 400 MiB.
void BM_OcrPrepareA4Page300Dpi(benchmark::State& state) { prepare(state, 2480, 3508, 300); }
BENCHMARK(BM_OcrPrepareA4Page300Dpi)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A 6000 x 4000 photo of text marked 72 dpi: worked doubled, at 9.6 x 10^7
// pixels. Target: peak under 1 GiB.
void BM_OcrPrepareLargePhoto72Dpi(benchmark::State& state) { prepare(state, 6000, 4000, 72); }
BENCHMARK(BM_OcrPrepareLargePhoto72Dpi)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

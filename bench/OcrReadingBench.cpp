// Reading a photo of gravel with the OCR engine: a 10000 x 10000 JPEG of short
// strokes, too many for the preparation, so the engine reads it as it is and
// tries each stroke as a word. Run it alone (--benchmark_filter=OcrReadGravel),
// so that the process's peak resident size, which getrusage reports for the
// whole run, is its own.

#include <allheaders.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/PeakResident.h"
#include "bench/ScratchFolder.h"
#include "src/dlp/cap/ocr/OcrEngine.h"
#include "tests/dlp/cap/ocr/OcrDrawnImages.h"

namespace {

// Target: the read ends within the page's recognition time plus its layout
// analysis (at most 16,000,000 pixels), about 90 s, and peaks under 1 GiB.
void BM_OcrReadGravelPhoto(benchmark::State& state) {
  const std::string folder = qvp_bench::memoryScratchFolder("ocr-gravel");
  const std::string path = folder + "/gravel.jpg";
  Pix* drawn = ocr_test::drawStrokes(10000, 10000, 7);
  // As a camera writes it: no resolution.
  pixSetResolution(drawn, 0, 0);
  pixWrite(path.c_str(), drawn, IFF_JFIF_JPEG);
  pixDestroy(&drawn);
  tesseract::TessBaseAPI* engine = ocr_core::makeOcrEngine();
  if (engine == nullptr) {
    state.SkipWithError("no OCR engine");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ocr_core::ImageText read = ocr_core::readImageText(engine, path.c_str());
    state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["incomplete"] = read.incomplete;
    state.counters["text_bytes"] = static_cast<double>(read.text.size());
  }
  state.counters["peak_rss_mib"] = qvp_bench::processPeakResidentMiB();
  ocr_core::detroyOcrEngine(&engine);
  unlink(path.c_str());
  rmdir(folder.c_str());
}
BENCHMARK(BM_OcrReadGravelPhoto)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

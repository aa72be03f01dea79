// Reading a photo of gravel with the OCR engine: a 10000 x 10000 JPEG of short
// strokes, too many for the preparation, so the engine reads it as it is and
// tries each stroke as a word. Run it alone (--benchmark_filter=OcrReadGravel),
// so that the process's peak resident size, which getrusage reports for the
// whole run, is its own.

#include <allheaders.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/PeakResident.h"
#include "bench/ScratchFolder.h"
#include "src/dlp/cap/ocr/OcrEngine.h"
#include "tests/dlp/cap/ocr/OcrCraftedImages.h"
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

// Small files made to hold the OCR thread or take gigabytes, as a hostile user
// leaves them for the discovery service: 0, a TIFF of 1,000 pages of 1 x 100,000
// pixels (the pixel budget) whose directories share strip tables of 100,000
// entries (914 KB); 1, a 10000 x 10000 progressive JPEG whose last scan is
// repeated to 10,000 scans; 2, a GIF of six 10000 x 10000 frames; 3, a GIF of
// twenty 7000 x 7000 frames behind a 100 x 100 one; 4, a TIFF of 50 blank G4
// pages of 10000 x 10000 sharing one strip, each stating its width again as 1
// (the decoder takes the first). Each is read with the real
// engine (seconds, peak resident size since the read began, whether it was
// read and completely), then read again with a stop asked 200 ms in
// (stop_seconds: from the stop to the read's end). Run each alone.
// Target: each ends within seconds, peaks under 1 GiB, and a stop ends it
// within a second.
void BM_OcrReadCraftedImage(benchmark::State& state) {
  const std::string folder = qvp_bench::memoryScratchFolder("ocr-crafted");
  const std::string path = folder + "/crafted";
  std::string content;
  switch (state.range(0)) {
    case 0:
      content = ocr_test::tiffSharingStrips(1000, 100000);
      break;
    case 1: {
      ocr_test::DrawnPage page;
      page.lines = {"Card 4111111111111111"};
      page.width = 10000;
      page.height = 10000;
      content = ocr_test::withScansRepeated(ocr_test::jpegOf(page, true), 10000);
      break;
    }
    case 2:
      content = ocr_test::gifOfFrames(10000, 10000, 6, 10000);
      break;
    case 3:
      content = ocr_test::gifOfFrames(100, 100, 21, 7000);
      break;
    default: {
      const ocr_test::TiffEntry widthOne{ocr_test::TIFF_IMAGE_WIDTH, ocr_test::TIFF_LONG, 1, 1};
      content = ocr_test::tiffOfDirectories(
          std::vector<std::vector<ocr_test::TiffEntry>>(
              50, ocr_test::withEntry(ocr_test::blankG4Page(10000, 10000), 1, widthOne)),
          10000);
      break;
    }
  }
  std::ofstream(path, std::ios::binary) << content;
  state.counters["file_kib"] = static_cast<double>(content.size()) / 1024.0;
  tesseract::TessBaseAPI* engine = ocr_core::makeOcrEngine();
  if (engine == nullptr) {
    state.SkipWithError("no OCR engine");
    return;
  }
  for (auto _ : state) {
    qvp_bench::resetPeakResident();
    const auto start = std::chrono::steady_clock::now();
    const ocr_core::ImageText read = ocr_core::readImageText(engine, path.c_str());
    state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["peak_rss_mib"] = qvp_bench::peakResidentSinceResetMiB();
    state.counters["read"] = read.read;
    state.counters["incomplete"] = read.incomplete;

    std::atomic<bool> stop{false};
    std::future<ocr_core::ImageText> stopped = std::async(std::launch::async, [&] {
      return ocr_core::readImageText(engine, path.c_str(), [&stop] { return stop.load(); });
    });
    const bool endedBeforeTheStop = stopped.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    const auto stopAsked = std::chrono::steady_clock::now();
    stop = true;
    stopped.wait();
    state.counters["stop_seconds"] =
        endedBeforeTheStop ? 0.0 : std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAsked).count();
  }
  ocr_core::detroyOcrEngine(&engine);
  unlink(path.c_str());
  rmdir(folder.c_str());
}
BENCHMARK(BM_OcrReadCraftedImage)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// A stop of OCR asked while one large image is being decoded: the read, and the
// discovery service's stopAndWait, must return within 2 s whatever the decoder
// does, for it runs where the stop can leave it behind. Images (each small on
// disk, long to decode):
//   0, a 10000 x 10000 PNG of 16-bit RGBA (blank; about 780 KB), which libpng
//      inflates into 800 MB of rows;
//   1, a 10000 x 10000 progressive JPEG, 4:4:4, whose last scan is repeated to
//      100 scans (the most a JPEG may hold to be decoded at all).
// The second argument is how long after the read began the stop is asked (ms).
// Counters: stop_seconds, from the stop to the return; whole_read_seconds, how long
// a whole read of the image takes (once, without a stop); abandoned_at_stop, the
// decodes left running when the read returned. Run each alone
// (--benchmark_filter=OcrStop), beside a load if it is to be measured under
// one. Target: stop_seconds under 2 for every case.

#include <allheaders.h>
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "bench/ScratchFolder.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ocr/AbandonableImageWork.h"
#include "src/dlp/cap/ocr/OcrEngine.h"
#include "tests/dlp/cap/ocr/OcrCraftedImages.h"
#include "tests/dlp/cap/ocr/OcrDrawnImages.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string bigEndian32(uint32_t value) {
  std::string bytes;
  for (int i = 3; i >= 0; --i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return bigEndian32(static_cast<uint32_t>(data.size())) + typed + bigEndian32(static_cast<uint32_t>(crc));
}

// A blank `side` x `side` PNG of 16-bit RGBA, deflated a row at a time.
std::string blankRgba16Png(uint32_t side) {
  std::string header = bigEndian32(side) + bigEndian32(side);
  header += std::string("\x10\x06\x00\x00\x00", 5);
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string row(1 + size_t(side) * 8, '\0');
  std::string idat;
  char out[1 << 16];
  for (uint32_t y = 0; y < side; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(&row[0]);
    stream.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof(out);
      deflate(&stream, flush);
      idat.append(out, sizeof(out) - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) +
         pngChunk("IEND", "");
}

// A 10000 x 10000 colour page, 4:4:4 progressive, its last scan repeated to 100.
std::string manyScanJpeg() {
  ocr_test::DrawnPage page;
  page.lines = {"Card 4111111111111111"};
  page.width = 10000;
  page.height = 10000;
  page.textScale = 4.0f;
  Pix* drawn = ocr_test::drawPage(page);
  Pix* colour = pixConvertTo32(drawn);
  pixDestroy(&drawn);
  pixSetChromaSampling(colour, 0);
  l_uint8* data = nullptr;
  size_t size = 0;
  std::string jpeg;
  if (pixWriteMemJpeg(&data, &size, colour, 75, 1) == 0) jpeg.assign(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  pixDestroy(&colour);
  return ocr_test::withScansRepeated(jpeg, 100);
}

std::string imageOf(int64_t kind) { return kind == 0 ? blankRgba16Png(10000) : manyScanJpeg(); }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void waitForAbandonedWork() {
  while (ocr_core::detail::abandonedWorkRunning() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void BM_OcrStopDuringDecode(benchmark::State& state) {
  const std::string content = imageOf(state.range(0));
  const auto stopAfter = std::chrono::milliseconds(state.range(1));
  state.counters["file_kib"] = static_cast<double>(content.size()) / 1024.0;
  tesseract::TessBaseAPI* engine = ocr_core::makeOcrEngine();
  if (engine == nullptr) {
    state.SkipWithError("no OCR engine");
    return;
  }
  const Clock::time_point whole = Clock::now();
  const ocr_core::ImageText read = ocr_core::readImageContent(engine, content, "whole");
  state.counters["whole_read_seconds"] = secondsSince(whole);
  state.counters["read"] = read.read;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::future<ocr_core::ImageText> reading = std::async(std::launch::async, [&] {
      return ocr_core::readImageContent(engine, content, "stopped", [&stop] { return stop.load(); });
    });
    const bool endedFirst = reading.wait_for(stopAfter) == std::future_status::ready;
    const Clock::time_point asked = Clock::now();
    stop = true;
    const ocr_core::ImageText stopped = reading.get();
    state.counters["stop_seconds"] = endedFirst ? 0.0 : secondsSince(asked);
    state.counters["ended_before_the_stop"] = endedFirst;
    state.counters["stopped"] = stopped.stopped;
    state.counters["abandoned_at_stop"] = ocr_core::detail::abandonedWorkRunning();
    waitForAbandonedWork();
  }
  ocr_core::detroyOcrEngine(&engine);
}
BENCHMARK(BM_OcrStopDuringDecode)
    ->ArgsProduct({{0, 1}, {500, 3000, 6000, 9000, 12000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The same through the discovery service: the image is queued as an OCR job,
// and the service is stopped and waited for (as the daemon does when it stops)
// the given time after the job was taken.
void BM_OcrServiceStopAndWaitDuringDecode(benchmark::State& state) {
  const std::string folder = qvp_bench::memoryScratchFolder("ocr-stop");
  if (folder.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string path = folder + (state.range(0) == 0 ? "/blank.png" : "/scans.jpg");
  std::ofstream(path, std::ios::binary) << imageOf(state.range(0));
  const auto stopAfter = std::chrono::milliseconds(state.range(1));
  for (auto _ : state) {
    std::mutex lock;
    std::condition_variable changed;
    bool served = false;
    auto* cache = new scan_persist::PersistentScanCache(folder + "/", [] { return scan_persist::makeOcrEngineReader(); });
    cache->setServedObserver([&](scan_persist::PersistentScanCache::Served, const std::string&) {
      std::lock_guard<std::mutex> guard(lock);
      served = true;
      changed.notify_all();
    });
    cache->start();
    cache->priorityOcrScan(path, 1, nullptr);
    bool servedFirst = false;
    {
      std::unique_lock<std::mutex> guard(lock);
      servedFirst = changed.wait_for(guard, stopAfter, [&] { return served; });
    }
    const Clock::time_point asked = Clock::now();
    cache->stopAndWait();
    state.counters["stop_seconds"] = servedFirst ? 0.0 : secondsSince(asked);
    state.counters["ended_before_the_stop"] = servedFirst;
    std::unique_ptr<scan_persist::IFileInfo> record = cache->getInfo(path);
    state.counters["stored_as_read"] =
        record != nullptr && !record->getProperty(scan_persist::FILE_PROPERTY_OCR_TEXT).empty();
    delete cache;
    waitForAbandonedWork();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OcrServiceStopAndWaitDuringDecode)
    ->ArgsProduct({{0, 1}, {500, 3000, 6000, 9000, 12000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

// Excel binary workbook text: a compound file whose "Workbook" stream holds 20 MiB
// of BIFF8 records (a shared-string table of 20,000 strings spread over CONTINUE
// records, then sheets of text, shared-string, number, RK and date cells), read
// through the compound-file stream functions into comma-separated text that is
// only counted. The heap in use above what it was before the run shows that memory
// follows the sheet being collected, not the stream. The same workbook also goes
// through the whole filter chain beside xls2csv reading it as a child process on
// the same core, both timed by the processor time they used; the counter
// "of_xls2csv" is the chain's speed as a fraction of xls2csv's.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/ChainBench.h"
#include "bench/EnglishText.h"
#include "src/dlp/cap/extract/catdoc/ExcelText.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

namespace {

constexpr std::size_t STREAM_SIZE = 20u << 20;
constexpr uint32_t SHARED_STRINGS = 20000;
constexpr int ROWS_PER_SHEET = 20000;

std::size_t heapInUse() { return mallinfo2().uordblks; }

using legacy_office_test::le16;
using legacy_office_test::le32;
using legacy_office_test::biff::cellHeader;
using legacy_office_test::biff::record;
using legacy_office_test::biff::text8;

std::string workbookStream() {
  const std::string prose = qvp_bench::englishText(1 << 20);
  std::string stream = record(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  stream += record(0x0042, le16(1200));
  for (int i = 0; i < 16; ++i) stream += record(0x00E0, le16(0) + le16(i == 15 ? 14 : 0) + std::string(16, '\0'));
  auto sharedString = [&prose](uint32_t i) { return text8(prose.substr((i * 37) % (prose.size() - 40), 12 + i % 24)); };
  stream += legacy_office_test::biff::sharedStringTable(SHARED_STRINGS, sharedString);
  stream += record(0x000A, "");
  const std::string sheetStart = record(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0'));
  double value = 0.25;
  for (uint32_t row = 0, cell = 0; stream.size() < STREAM_SIZE; ++row, ++cell) {
    if (row % ROWS_PER_SHEET == 0) {
      if (row > 0) stream += record(0x000A, "");
      stream += sheetStart;
    }
    const unsigned r = row % ROWS_PER_SHEET;
    stream += record(0x00FD, cellHeader(r, 0, 0) + le32(cell % SHARED_STRINGS));
    stream += record(0x0203, cellHeader(r, 1, 0) + std::string(reinterpret_cast<const char*>(&value), 8));
    stream += record(0x027E, cellHeader(r, 2, 0) + le32((row % 100000) << 2 | 3));
    stream += record(0x027E, cellHeader(r, 3, 15) + le32((39000 + row % 3000) << 2 | 2));
    stream += record(0x0204, cellHeader(r, 4, 0) + text8(prose.substr((row * 53) % (prose.size() - 60), 40)));
    value += 1.125;
  }
  return stream + record(0x000A, "");
}

const std::string& compoundFile() {
  static const std::string file = [] {
    qvp_test::CompoundFileWriter writer;
    writer.addStream("Workbook", workbookStream());
    // A small stream as Office files have, so the file has a mini stream.
    writer.addStream("\x05SummaryInformation", std::string(200, '\0'));
    return writer.build();
  }();
  return file;
}

struct Counter {
  std::uint64_t textBytes = 0;
  std::uint64_t calls = 0;
  std::size_t heapBefore = 0;
  std::size_t heapGrowth = 0;
};

int countText(const char* text, int length, _OleDocState* state) {
  Counter* counter = static_cast<Counter*>(state->user);
  counter->textBytes += length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  if (++counter->calls % 256 == 0) {
    const std::size_t now = heapInUse();
    if (now > counter->heapBefore) counter->heapGrowth = std::max(counter->heapGrowth, now - counter->heapBefore);
  }
  return 0;
}

void BM_ExcelWorkbookText(benchmark::State& state) {
  const std::string& bytes = compoundFile();
  Counter counter;
  for (auto _ : state) {
    counter = Counter();
    counter.heapBefore = heapInUse();
    if (!qvp_bench::readCompoundStream(bytes, "Workbook", do_table, countText, &counter)) {
      state.SkipWithError("the compound file could not be opened");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["text_MiB"] = static_cast<double>(counter.textBytes) / (1 << 20);
  state.counters["heap_growth_KiB"] = static_cast<double>(counter.heapGrowth) / 1024;
}

BENCHMARK(BM_ExcelWorkbookText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr char XLS2CSV[] = "/usr/bin/xls2csv";

void BM_ExcelWorkbookThroughChain(benchmark::State& state) {
  static const std::string path = qvp_bench::temporaryFileOf("qvp-excel-bench", compoundFile());
  const bool compared = qvp_bench::toolInstalled(XLS2CSV);
  if (!compared) state.SetLabel("xls2csv is not installed: no comparison");
  const char* const xls2csv[] = {XLS2CSV, "-d", "utf-8", path.c_str(), nullptr};
  double chainSeconds = 0;
  double toolSeconds = 0;
  std::int64_t textBytes = 0;
  std::uint64_t toolBytes = 0;
  for (auto _ : state) {
    const double start = qvp_bench::processorSeconds();
    textBytes = qvp_bench::feedChainFromFile(path, "application/vnd.ms-excel");
    const double elapsed = qvp_bench::processorSeconds() - start;
    if (textBytes <= 0) {
      state.SkipWithError("the chain could not read the workbook");
      return;
    }
    state.SetIterationTime(elapsed);
    chainSeconds += elapsed;
    if (!compared) continue;
    const qvp_bench::ToolRun tool = qvp_bench::runReferenceTool(xls2csv);
    if (tool.seconds < 0) {
      state.SkipWithError("xls2csv failed on the workbook");
      return;
    }
    toolSeconds += tool.seconds;
    toolBytes = tool.outputBytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * compoundFile().size()));
  state.counters["text_MiB"] = static_cast<double>(textBytes) / (1 << 20);
  if (compared && chainSeconds > 0) {
    state.counters["xls2csv_text_MiB"] = static_cast<double>(toolBytes) / (1 << 20);
    state.counters["of_xls2csv"] = toolSeconds / chainSeconds;
  }
}

BENCHMARK(BM_ExcelWorkbookThroughChain)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

// RTF text: a 20 MiB document of the kind an office suite writes (made once at
// start-up): a font table, a colour table and an information group, then prose in
// paragraphs with formatting groups, accented letters as hexadecimal escapes and
// Unicode escapes with their fallback. Read from a temporary file to the last line
// with a text output that only counts. Throughput is counted in file bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/ChainBench.h"
#include "bench/EnglishText.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/RtfText.h"
#include "bench/TypedScan.h"

namespace {

constexpr std::size_t DOCUMENT_SIZE = 20u << 20;

struct RtfDocumentFile {
  std::string path;
  std::size_t size = 0;
};

std::string rtfDocument() {
  std::string document =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}"
      "{\\f1\\fswiss\\fcharset0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}"
      "{\\*\\generator Bench;}{\\info{\\title Benchmark}{\\author Bench}}\n";
  const std::string prose = qvp_bench::englishText(DOCUMENT_SIZE);
  std::size_t start = 0;
  int paragraph = 0;
  while (document.size() < DOCUMENT_SIZE && start < prose.size()) {
    std::size_t end = prose.find('\n', start);
    if (end == std::string::npos) end = prose.size();
    const std::string text = prose.substr(start, end - start);
    start = end + 1;
    if (text.empty()) continue;
    document += "\\pard\\plain\\s0\\f0\\fs24\\lang1033 ";
    const std::size_t half = text.size() / 2;
    document += text.substr(0, half);
    document += "{\\b\\f1 caf\\'e9 na\\'efve} \\u8364\\'80 ";
    document += (paragraph % 4 == 0) ? "{\\i \\u-15032?\\u-20139?} " : "";
    document += text.substr(half);
    document += "\\par\n";
    ++paragraph;
  }
  return document + "}";
}

const RtfDocumentFile& document() {
  static const RtfDocumentFile file = [] {
    RtfDocumentFile made;
    const std::string bytes = rtfDocument();
    made.size = bytes.size();
    made.path = qvp_bench::temporaryFileOf("qvp-rtf-bench", bytes);
    return made;
  }();
  return file;
}

void BM_RtfDocumentText(benchmark::State& bench) {
  const RtfDocumentFile& file = document();
  std::uint64_t textBytes = 0;
  for (auto _ : bench) {
    FILE* input = std::fopen(file.path.c_str(), "rb");
    _OleDocState* state = catdoc_state_create(qvp_bench::countTextBytes, &textBytes);
    if (input == nullptr || state == nullptr) {
      bench.SkipWithError("the document cannot be read");
      break;
    }
    benchmark::DoNotOptimize(parse_rtf(input, state));
    catdoc_state_destroy(state);
    std::fclose(input);
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * file.size));
  const double runs = static_cast<double>(std::max<int64_t>(1, bench.iterations()));
  bench.counters["text_bytes_per_run"] = benchmark::Counter(static_cast<double>(textBytes) / runs);
}
BENCHMARK(BM_RtfDocumentText)->Unit(benchmark::kMillisecond);

constexpr char CATDOC[] = "/usr/bin/catdoc";

// The document through the chain as "text/rtf" (argument 0), or scanned whole as
// a job scans it, its type detected (argument 1), beside `catdoc` run on it as a
// user runs it.
void BM_RtfDocumentBesideCatdoc(benchmark::State& bench) {
  const RtfDocumentFile& file = document();
  if (!qvp_bench::toolInstalled(CATDOC)) {
    bench.SkipWithError("catdoc is missing (package catdoc)");
    return;
  }
  const bool typed = bench.range(0) != 0;
  const char* const catdoc[] = {CATDOC, "-d", "utf-8", file.path.c_str(), nullptr};
  qvp_bench::TypedScan scan;
  double chainSeconds = 0;
  double catdocSeconds = 0;
  for (auto _ : bench) {
    double elapsed = 0;
    if (typed) {
      elapsed = scan.scan(file.path);
    } else {
      const double start = qvp_bench::processorSeconds();
      if (qvp_bench::feedChainFromFile(file.path, "text/rtf") <= 0) {
        bench.SkipWithError("the chain could not read the document");
        return;
      }
      elapsed = qvp_bench::processorSeconds() - start;
    }
    bench.SetIterationTime(elapsed);
    chainSeconds += elapsed;
    const qvp_bench::ToolRun tool = qvp_bench::runReferenceTool(catdoc);
    if (tool.seconds < 0) {
      bench.SkipWithError("catdoc failed on the document");
      return;
    }
    catdocSeconds += tool.seconds;
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * file.size));
  if (chainSeconds > 0) bench.counters["of_catdoc"] = catdocSeconds / chainSeconds;
}
BENCHMARK(BM_RtfDocumentBesideCatdoc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

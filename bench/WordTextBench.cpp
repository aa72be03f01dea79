// Word binary text: a 20 MiB compound file whose "WordDocument" stream holds UTF-16
// prose in paragraphs of a few sentences (made once at start-up), read through
// the compound-file functions from the directory walk to the last line of text,
// with a text output that only counts. Throughput is counted in stream bytes.
// The same file also goes through the whole filter chain beside catdoc reading it
// as a child process on the same core, each iteration timing both by the processor
// time they used; the counter "of_catdoc" is the chain's speed as a fraction of
// catdoc's.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/ChainBench.h"
#include "bench/TypedScan.h"
#include "bench/EnglishText.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "src/dlp/cap/extract/catdoc/WordText.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"

namespace {

constexpr std::size_t DOCUMENT_SIZE = 20u << 20;
constexpr std::size_t TEXT_START = 1024;

struct WordDocumentFile {
  std::string path;
  std::size_t streamSize = 0;
};

std::string wordDocumentStream() {
  const std::string prose = qvp_bench::englishText((DOCUMENT_SIZE - TEXT_START) / 2);
  std::string stream(TEXT_START, '\0');
  std::string text;
  text.reserve(prose.size() * 2);
  for (std::size_t i = 0; i < prose.size(); ++i) {
    const char c = prose[i] == '\n' ? '\r' : prose[i];  // Word's paragraph mark
    text.push_back(c);
    text.push_back('\0');
  }
  qvp_test::CompoundFileWriter::put16(stream, 0, 0xA5EC);
  qvp_test::CompoundFileWriter::put16(stream, 10, 0x1000);
  qvp_test::CompoundFileWriter::put32(stream, 24, static_cast<uint32_t>(TEXT_START));
  qvp_test::CompoundFileWriter::put32(stream, 28, static_cast<uint32_t>(TEXT_START + text.size()));
  return stream + text;
}

const WordDocumentFile& document() {
  static const WordDocumentFile file = [] {
    WordDocumentFile made;
    qvp_test::CompoundFileWriter writer;
    const std::string stream = wordDocumentStream();
    made.streamSize = stream.size();
    writer.addStream("WordDocument", stream);
    const std::string bytes = writer.build();
    made.path = qvp_bench::temporaryFileOf("qvp-word-bench", bytes);
    return made;
  }();
  return file;
}

void BM_WordDocumentText(benchmark::State& bench) {
  const WordDocumentFile& file = document();
  std::uint64_t textBytes = 0;
  for (auto _ : bench) {
    FILE* input = std::fopen(file.path.c_str(), "rb");
    _OleDocState* state = catdoc_state_create(qvp_bench::countTextBytes, &textBytes);
    if (input == nullptr || state == nullptr || ole_init(input, state) == nullptr) {
      bench.SkipWithError("the compound file cannot be read");
      break;
    }
    set_ole_func(state);
    while (_oleEntry* entry = ole_readdir(input, state)) {
      if (ole_open(entry) == 0 && strcasecmp(entry->name, "WordDocument") == 0) {
        unsigned char header[128];
        const long bytesRead = static_cast<long>(state->read(header, 1, sizeof(header), entry));
        benchmark::DoNotOptimize(parse_word_header(header, entry, -bytesRead, bytesRead, state));
      }
      ole_close(entry);
    }
    set_std_func(state);
    ole_finish(state);
    catdoc_state_destroy(state);
    std::fclose(input);
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * file.streamSize));
  const double runs = static_cast<double>(std::max<int64_t>(1, bench.iterations()));
  bench.counters["text_bytes_per_run"] = benchmark::Counter(static_cast<double>(textBytes) / runs);
}
BENCHMARK(BM_WordDocumentText)->Unit(benchmark::kMillisecond);

constexpr char CATDOC[] = "/usr/bin/catdoc";

void BM_WordDocumentThroughChain(benchmark::State& bench) {
  const WordDocumentFile& file = document();
  const bool compared = qvp_bench::toolInstalled(CATDOC);
  if (!compared) bench.SetLabel("catdoc is not installed: no comparison");
  const char* const catdoc[] = {CATDOC, "-d", "utf-8", file.path.c_str(), nullptr};
  double chainSeconds = 0;
  double catdocSeconds = 0;
  std::int64_t textBytes = 0;
  std::uint64_t catdocBytes = 0;
  for (auto _ : bench) {
    const double start = qvp_bench::processorSeconds();
    textBytes = qvp_bench::feedChainFromFile(file.path, "application/msword");
    const double elapsed = qvp_bench::processorSeconds() - start;
    if (textBytes <= 0) {
      bench.SkipWithError("the chain could not read the document");
      return;
    }
    bench.SetIterationTime(elapsed);
    chainSeconds += elapsed;
    if (!compared) continue;
    const qvp_bench::ToolRun tool = qvp_bench::runReferenceTool(catdoc);
    if (tool.seconds < 0) {
      bench.SkipWithError("catdoc failed on the document");
      return;
    }
    catdocSeconds += tool.seconds;
    catdocBytes = tool.outputBytes;
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * file.streamSize));
  bench.counters["text_MiB"] = static_cast<double>(textBytes) / (1 << 20);
  if (compared && chainSeconds > 0) {
    bench.counters["catdoc_text_MiB"] = static_cast<double>(catdocBytes) / (1 << 20);
    bench.counters["of_catdoc"] = catdocSeconds / chainSeconds;
  }
}
BENCHMARK(BM_WordDocumentThroughChain)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// The same document scanned whole as a job scans it, its type detected rather
// than given, beside `catdoc` run on it as a user runs it (process start
// included).
void BM_WordDocumentTypedBesideCatdoc(benchmark::State& bench) {
  const WordDocumentFile& file = document();
  if (!qvp_bench::toolInstalled(CATDOC)) {
    bench.SkipWithError("catdoc is missing (package catdoc)");
    return;
  }
  const char* const catdoc[] = {CATDOC, "-d", "utf-8", file.path.c_str(), nullptr};
  const auto runCatdoc = [&catdoc] { return qvp_bench::runReferenceTool(catdoc).seconds; };
  if (!qvp_bench::scanTypedBeside(bench, file.path, runCatdoc, "catdoc failed on the document", "of_catdoc")) return;
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * file.streamSize));
}
BENCHMARK(BM_WordDocumentTypedBesideCatdoc)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

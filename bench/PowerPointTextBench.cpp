// PowerPoint binary presentation text: a compound file whose "PowerPoint Document"
// stream holds 20 MiB of records (slides with UTF-16 titles and bodies, 8-bit text
// atoms, notes, and the drawing and tag records a real presentation carries and the
// walk skips), read through the compound-file stream functions into text that is
// only counted.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/ChainBench.h"
#include "bench/EnglishText.h"
#include "src/dlp/cap/extract/catdoc/OleDocState.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "src/dlp/cap/extract/catdoc/PowerPointText.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

namespace {

constexpr std::size_t STREAM_SIZE = 20u << 20;

using legacy_office_test::le16;
using legacy_office_test::le32;
std::string record(unsigned type, const std::string& data, unsigned version = 0) {
  return le16(version) + le16(type) + le32(data.size()) + data;
}
std::string container(unsigned type, const std::string& children) { return record(type, children, 0x0F); }
std::string utf16(const std::string& latin1) {
  std::string bytes;
  bytes.reserve(latin1.size() * 2);
  for (char c : latin1) bytes += le16(static_cast<unsigned char>(c));
  return bytes;
}

std::string presentationStream() {
  const std::string prose = qvp_bench::englishText(1 << 20);
  const std::string drawing = record(1036, std::string(600, '\x11'));
  const std::string tags = container(5000, record(5002, std::string(120, '\x22')));
  std::string slides;
  for (std::size_t slide = 0; slides.size() < STREAM_SIZE; ++slide) {
    const std::size_t at = (slide * 977) % (prose.size() - 2000);
    std::string body = prose.substr(at, 400);
    for (char& c : body) {
      if (c == '\n') c = '\r';
    }
    slides += record(1011, std::string(20, '\0'));
    slides += record(4000, utf16(prose.substr(at + 400, 40)));
    slides += record(4000, utf16(body));
    slides += record(4008, prose.substr(at + 800, 300));
    slides += drawing + tags;
    if (slide % 4 == 0) slides += container(1008, record(4008, prose.substr(at + 1100, 200)));
  }
  return container(1000, container(4080, slides) + record(1002, ""));
}

const std::string& compoundFile() {
  static const std::string file = [] {
    qvp_test::CompoundFileWriter writer;
    writer.addStream("Current User", std::string(40, '\0'));
    writer.addStream("PowerPoint Document", presentationStream());
    return writer.build();
  }();
  return file;
}

void BM_PowerPointText(benchmark::State& state) {
  const std::string& bytes = compoundFile();
  std::uint64_t textBytes = 0;
  for (auto _ : state) {
    textBytes = 0;
    if (!qvp_bench::readCompoundStream(bytes, "PowerPoint Document", do_ppt, qvp_bench::countTextBytes,
                                       &textBytes)) {
      state.SkipWithError("the compound file could not be opened");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["text_MiB"] = static_cast<double>(textBytes) / (1 << 20);
}

BENCHMARK(BM_PowerPointText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

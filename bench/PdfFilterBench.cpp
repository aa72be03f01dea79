// The PDF path: a 200-page text document (written here by hand: one Helvetica
// text stream of 45 lines per page and a correct cross-reference table) spooled
// through the PDF filter and read back in 64 KiB pieces. The time is one whole
// document: spooling, parsing and page text.
//
// BM_PdfChainBesidePdftotext writes the same document to a file, reads it through
// the filter chain in 256 KiB pieces and, in every iteration, runs pdftotext as a
// child process on that file; the counter "of_pdftotext" is the chain's speed as a
// fraction of pdftotext's (above 1 when the chain is faster). Both are timed in
// processor time (this process's, the child's user and system time), which a
// loaded machine disturbs far less than the clock on the wall; the same ratio on
// the wall clock is "of_pdftotext_wall".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ChainBench.h"
#include "bench/EnglishText.h"
#include "src/dlp/cap/extract/PdfDataFilter.h"
#include "tests/support/OnePagePdf.h"

namespace {

constexpr int PAGES = 200;
constexpr int LINES_PER_PAGE = 45;
constexpr std::size_t LINE_LENGTH = 90;
constexpr std::size_t READ_SIZE = 256 * 1024;
constexpr std::size_t OUT_SIZE = 65536;

// The text as a PDF literal string.
std::string literal(const std::string& text) {
  std::string result = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') result += '\\';
    result += c;
  }
  return result + ")";
}

std::string textPdf() {
  const std::string prose = qvp_bench::englishText(PAGES * LINES_PER_PAGE * LINE_LENGTH + LINE_LENGTH);
  std::vector<std::string> objects;  // objects 1..n: catalog, page tree, font, then page and content pairs
  std::string kids;
  for (int page = 0; page < PAGES; ++page) kids += std::to_string(4 + 2 * page) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(PAGES) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::size_t offset = 0;
  for (int page = 0; page < PAGES; ++page) {
    std::string content = "BT /F1 9 Tf 11 TL 40 800 Td\n";
    for (int line = 0; line < LINES_PER_PAGE; ++line, offset += LINE_LENGTH) {
      content += literal(prose.substr(offset, LINE_LENGTH)) + " '\n";
    }
    content += "ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
                      " /Contents " +
                      std::to_string(5 + 2 * page) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return filter_test::pdfOfObjects(objects);
}

void BM_PdfFilter200Pages(benchmark::State& state) {
  static const std::string pdf = textPdf();
  std::vector<char> out(OUT_SIZE);
  std::uint64_t text = 0;
  for (auto _ : state) {
    cf::PdfDataFilter filter{cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)};
    cf::FilterChainState chainState;
    for (std::size_t offset = 0; offset < pdf.size(); offset += READ_SIZE) {
      const char* cursor = pdf.data() + offset;
      const char* end = pdf.data() + std::min(pdf.size(), offset + READ_SIZE);
      while (cursor < end) {
        if (filter.update(cursor, end, out.data(), OUT_SIZE, chainState) < 0) {
          state.SkipWithError("spooling failed");
          return;
        }
      }
    }
    text = 0;
    for (int n = 1; n > 0;) {
      n = filter.finalUpdate(out.data(), OUT_SIZE, chainState);
      if (n < 0) {
        state.SkipWithError("the document could not be read");
        return;
      }
      text += static_cast<std::uint64_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pdf.size()));
  state.counters["text_KiB"] = static_cast<double>(text) / 1024;
  state.counters["pdf_KiB"] = static_cast<double>(pdf.size()) / 1024;
}

BENCHMARK(BM_PdfFilter200Pages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const char PDFTOTEXT[] = "/usr/bin/pdftotext";

void BM_PdfChainBesidePdftotext(benchmark::State& state) {
  static const std::string pdf = textPdf();
  static const std::string path = qvp_bench::temporaryFileOf("qvp-bench-pdf", pdf);
  if (!qvp_bench::toolInstalled(PDFTOTEXT)) {
    state.SkipWithError("pdftotext is not installed (poppler-utils)");
    return;
  }
  const char* const pdftotext[] = {PDFTOTEXT, "-q", path.c_str(), "-", nullptr};
  std::int64_t text = 0;
  double chainSeconds = 0;
  double toolSeconds = 0;
  std::chrono::duration<double> chainWall{0};
  std::chrono::duration<double> toolWall{0};
  for (auto _ : state) {
    const auto chainWallStart = std::chrono::steady_clock::now();
    const double chainStart = qvp_bench::processorSeconds();
    text = qvp_bench::feedChainFromFile(path, "application/pdf");
    const double chain = qvp_bench::processorSeconds() - chainStart;
    const auto toolWallStart = std::chrono::steady_clock::now();
    chainWall += toolWallStart - chainWallStart;
    const qvp_bench::ToolRun tool = qvp_bench::runReferenceTool(pdftotext);
    toolWall += std::chrono::steady_clock::now() - toolWallStart;
    if (text < 0 || tool.seconds < 0) {
      state.SkipWithError(text < 0 ? "the chain failed" : "pdftotext failed");
      return;
    }
    state.SetIterationTime(chain);
    chainSeconds += chain;
    toolSeconds += tool.seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pdf.size()));
  state.counters["text_KiB"] = static_cast<double>(text) / 1024;
  state.counters["pdftotext_ms"] = toolSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["of_pdftotext"] = toolSeconds / chainSeconds;
  state.counters["of_pdftotext_wall"] = toolWall / chainWall;
}

BENCHMARK(BM_PdfChainBesidePdftotext)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

// The XML tokenizer and the Office XML text filter over 64 MiB of WordprocessingML
// of the shape Word writes: paragraphs of runs with properties, attributes with
// revision ids, preserved spaces and now and then a table cell and a hyperlink.
// The input is built once; each iteration feeds it as the chain would, in
// 65,536-byte outputs, and counts the text bytes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "src/dlp/cap/extract/AutodetectOfficeXmlDataFilter.h"
#include "src/dlp/cap/extract/XmlDataFilter.h"

namespace {

constexpr std::size_t MARKUP_SIZE = 64u << 20;
constexpr std::size_t OUTPUT_SIZE = 65536;

const std::string& wordMarkup() {
  static const std::string markup = [] {
    const std::string prose = qvp_bench::englishText(4u << 20);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
    xml.reserve(MARKUP_SIZE + 4096);
    std::size_t at = 0;
    std::uint32_t paragraph = 0;
    while (xml.size() < MARKUP_SIZE) {
      ++paragraph;
      char rsid[9];
      std::snprintf(rsid, sizeof(rsid), "%08X", paragraph * 2654435761u);
      xml += "<w:p w:rsidR=\"";
      xml += rsid;
      xml += "\" w:rsidRDefault=\"00C4A2B1\"><w:pPr><w:pStyle w:val=\"BodyText\"/><w:spacing w:after=\"120\"/>"
             "</w:pPr>";
      if (paragraph % 7 == 0) xml += "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"2880\" w:type=\"dxa\"/></w:tcPr>";
      for (int run = 0; run < 4; ++run) {
        const std::size_t length = 20 + (paragraph * 31 + static_cast<std::uint32_t>(run) * 17) % 60;
        if (at + length > prose.size()) at = 0;
        xml += run % 2 == 0 ? "<w:r><w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">"
                            : "<w:r w:rsidRPr=\"00D1E2F3\"><w:t>";
        xml.append(prose, at, length);
        at += length;
        xml += "</w:t></w:r>";
      }
      if (paragraph % 11 == 0) {
        xml += "<w:hyperlink r:id=\"rId8\" w:history=\"1\"><w:r><w:t>link text</w:t></w:r></w:hyperlink>";
      }
      if (paragraph % 7 == 0) xml += "</w:tc></w:tr></w:tbl>";
      xml += "</w:p>\r\n";
    }
    xml += "</w:body></w:document>";
    return xml;
  }();
  return markup;
}

template <typename Filter>
void runTokenizer(benchmark::State& state, Filter&& makeFilter) {
  const std::string& markup = wordMarkup();
  std::vector<char> out(OUTPUT_SIZE + 8);
  std::size_t text = 0;
  for (auto _ : state) {
    auto filter = makeFilter();
    const char* cursor = markup.data();
    const char* const end = cursor + markup.size();
    while (cursor < end) {
      cf::FilterChainState chainState;
      text += static_cast<std::size_t>(filter->update(cursor, end, out.data(), OUTPUT_SIZE, chainState));
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markup.size()));
  state.counters["text_share"] = static_cast<double>(text) / static_cast<double>(state.iterations() * markup.size());
}

void XmlTokenizer(benchmark::State& state) {
  runTokenizer(state, [] { return std::make_unique<cf::XmlDataFilter>(cf::FilterSettings()); });
}
BENCHMARK(XmlTokenizer)->Unit(benchmark::kMillisecond);

void XmlOfficeText(benchmark::State& state) {
  runTokenizer(state, [] {
    return std::make_unique<cf::AutodetectOfficeXmlDataFilter>(cf::FilterSettings(), nullptr);
  });
}
BENCHMARK(XmlOfficeText)->Unit(benchmark::kMillisecond);

}  // namespace

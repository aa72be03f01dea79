// The ZIP and Office XML path: a .docx and an .xlsx of 50 MiB of uncompressed XML,
// and a .docx of 100,000 parts each named by a relationship (each made once at
// start-up with libzip, deflated), fed to the filter chain in the engine's 256 KiB
// reads, with a provider that only counts the text. Throughput is counted in
// uncompressed XML bytes; the heap in use above what it was before the scan
// (sampled as text arrives) shows that memory does not grow with the document.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/EnglishText.h"
#include "bench/OfficePackage.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/ScanProviderInterface.h"

namespace {

constexpr std::size_t XML_SIZE = 50u << 20;
constexpr std::size_t READ_SIZE = 256 * 1024;

const char DOCX_MIME[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const char XLSX_MIME[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

std::size_t heapInUse() { return mallinfo2().uordblks; }

class CountingProvider : public cf::ScanProviderInterface {
 public:
  std::uint64_t textBytes = 0;
  std::size_t heapBefore = heapInUse();
  std::size_t heapGrowth = 0;
  int beforeBeginNewItem(const cf::FilterChain&) override { return 0; }
  int getNewItemMimeType(const char* data, std::size_t len, const cf::FilterChain&, std::string& mime,
                         cf::FilePropertiesCheckOptions) override {
    const std::string start(data, std::min<std::size_t>(len, 5));
    mime = start == "<?xml" ? "application/xml" : "application/octet-stream";
    return 0;
  }
  int afterBeginNewItem(const cf::FilterChain&, const cf::FilterSettings&) override { return 0; }
  int scanData(const char*, std::size_t len, const cf::FilterChain&) override {
    textBytes += len;
    if (++calls_ % 64 == 0) {
      const std::size_t now = heapInUse();
      if (now > heapBefore) heapGrowth = std::max(heapGrowth, now - heapBefore);
    }
    return 0;
  }
  int scanMetadata(const char*, std::size_t, const cf::FilterChain&) override { return 0; }
  cf::ScanProviderSettings getSettings() const override {
    return {5, cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)};
  }

 private:
  std::uint64_t calls_ = 0;
};

struct Package {
  std::string bytes;
  std::size_t xmlBytes = 0;
};

const Package& docx() {
  static const Package package = [] {
    const std::string prose = qvp_bench::englishText(XML_SIZE);
    std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (std::size_t offset = 0; document.size() < XML_SIZE; offset = (offset + 400) % (prose.size() - 400)) {
      document += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>";
      document += "<w:t xml:space=\"preserve\">";
      document.append(prose, offset, 400);
      document += "</w:t></w:r></w:p>";
    }
    document += "</w:body></w:document>";
    Package result;
    result.xmlBytes = document.size();
    result.bytes = qvp_bench::makePackage({
        {"[Content_Types].xml", "<?xml version=\"1.0\"?>\n<Types/>"},
        {"_rels/.rels", qvp_bench::rels({{"officeDocument", "word/document.xml"}})},
        {"word/_rels/document.xml.rels", qvp_bench::rels({{"styles", "styles.xml"}})},
        {"word/document.xml", document},
    });
    return result;
  }();
  return package;
}

const Package& xlsx() {
  static const Package package = [] {
    std::string strings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < 1000; ++i) strings += "<si><t>Customer name " + std::to_string(i) + "</t></si>";
    strings += "</sst>";
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int row = 1; sheet.size() < XML_SIZE; ++row) {
      const std::string r = std::to_string(row);
      sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(row % 1000) + "</v></c>";
      sheet += "<c r=\"B" + r + "\"><v>" + std::to_string(row * 37) + ".25</v></c><c r=\"C" + r +
               "\" t=\"inlineStr\"><is><t>4111 1111 1111 1111</t></is></c></row>";
    }
    sheet += "</sheetData></worksheet>";
    Package result;
    result.xmlBytes = strings.size() + sheet.size();
    result.bytes = qvp_bench::makePackage({
        {"[Content_Types].xml", "<?xml version=\"1.0\"?>\n<Types/>"},
        {"_rels/.rels", qvp_bench::rels({{"officeDocument", "xl/workbook.xml"}})},
        {"xl/_rels/workbook.xml.rels",
         qvp_bench::rels({{"sharedStrings", "sharedStrings.xml"}, {"worksheet", "worksheets/sheet1.xml"}})},
        {"xl/workbook.xml", "<?xml version=\"1.0\"?>\n<workbook><sheets><sheet name=\"One\"/></sheets></workbook>"},
        {"xl/sharedStrings.xml", strings},
        {"xl/worksheets/sheet1.xml", sheet},
    });
    return result;
  }();
  return package;
}

// A package whose document names 100,000 one-byte parts, each by its own
// relationship: every part is looked up among all the relationships, so the cost of
// that lookup shows here rather than in the XML reading.
constexpr int MANY_PARTS = 100000;

const Package& manyRelationships() {
  static const Package package = [] {
    std::vector<std::pair<std::string, std::string>> relationships;
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?>\n<Types/>"},
        {"_rels/.rels", qvp_bench::rels({{"officeDocument", "word/document.xml"}})},
    };
    for (int i = 0; i < MANY_PARTS; ++i) relationships.emplace_back("image", "media/image" + std::to_string(i) + ".png");
    parts.emplace_back("word/_rels/document.xml.rels", qvp_bench::rels(relationships));
    parts.emplace_back("word/document.xml",
                       "<?xml version=\"1.0\"?>\n<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                       "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>Pictures</w:t></w:r></w:p></w:body>"
                       "</w:document>");
    for (int i = 0; i < MANY_PARTS; ++i) parts.emplace_back("word/media/image" + std::to_string(i) + ".png", "x");
    Package result;
    for (const auto& part : parts) result.xmlBytes += part.second.size();
    result.bytes = qvp_bench::makePackage(parts);
    return result;
  }();
  return package;
}

void runPackage(benchmark::State& state, const Package& package, const char* mime) {
  if (package.bytes.empty()) {
    state.SkipWithError("the package could not be made");
    return;
  }
  std::uint64_t text = 0;
  std::size_t heapGrowth = 0;
  for (auto _ : state) {
    cf::FilterChain chain;
    CountingProvider provider;
    for (std::size_t offset = 0; offset < package.bytes.size(); offset += READ_SIZE) {
      const std::size_t n = std::min(READ_SIZE, package.bytes.size() - offset);
      const int result = chain.processBytes(package.bytes.data() + offset, n, mime, offset, provider,
                                            offset + n == package.bytes.size());
      if (result != 0) break;
    }
    text = provider.textBytes;
    heapGrowth = std::max(heapGrowth, provider.heapGrowth);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package.xmlBytes));
  state.counters["text_MiB"] = static_cast<double>(text) / (1 << 20);
  state.counters["zip_MiB"] = static_cast<double>(package.bytes.size()) / (1 << 20);
  state.counters["heap_growth_KiB"] = static_cast<double>(heapGrowth) / 1024;
}

void BM_ZipOfficeDocx(benchmark::State& state) { runPackage(state, docx(), DOCX_MIME); }
void BM_ZipOfficeXlsx(benchmark::State& state) { runPackage(state, xlsx(), XLSX_MIME); }

BENCHMARK(BM_ZipOfficeDocx)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZipOfficeXlsx)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Meant to stay well under a second an iteration on one core.
void BM_ZipOfficeManyRelationships(benchmark::State& state) { runPackage(state, manyRelationships(), DOCX_MIME); }
BENCHMARK(BM_ZipOfficeManyRelationships)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

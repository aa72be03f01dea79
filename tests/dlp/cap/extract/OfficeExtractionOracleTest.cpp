#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/FilterChain.h"
#include "support/TextWords.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"

// Office, OpenDocument, XHTML and Exchange documents through the whole filter
// chain, fed at odd chunk sizes and at the engine's read size, against what
// python-docx, openpyxl and ElementTree read from the same files. Words are
// compared, not layout: the chain separates elements with its own white space.

namespace {

using filter_test::RecordingProvider;

const char CARD[] = "4111 1111 1111 1111";
const char DOCX_MIME[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const char XLSX_MIME[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const char ODT_MIME[] = "application/vnd.oasis.opendocument.text";
const char PPTX_MIME[] = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

std::string fixtureScript(const std::string& name) {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/office_fixtures/" + name;
}

// The documents of one test, made in one run of the fixture script.
class OfficeFixtures {
 public:
  explicit OfficeFixtures(const std::vector<std::string>& names) {
    std::vector<std::string> arguments = {fixtureScript("make_documents.py"), dir()};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const qvp_test::RunResult made = qvp_test::runToEnd("/usr/bin/python3", arguments, 60000);
    EXPECT_EQ(made.exitCode, 0) << "python3-docx and python3-openpyxl are needed";
  }
  std::string dir() const { return root_.dir(); }
  std::string file(const std::string& name) const { return filter_test::readFile(dir() + "/" + name); }
  // What oracle.py of `kind` reads from the document (and its `member`, when given).
  std::string oracle(const std::string& kind, const std::string& document, const std::string& member) const {
    std::vector<std::string> arguments = {fixtureScript("oracle.py"), kind, dir() + "/" + document};
    if (!member.empty()) arguments.push_back(member);
    const qvp_test::RunResult result = qvp_test::runToEnd("/usr/bin/python3", arguments, 60000);
    EXPECT_EQ(result.exitCode, 0) << kind << " " << document << " " << member;
    return result.output;
  }

 private:
  qvp_test::TempRoot root_;
};

// The non-empty lines of `text`, each trimmed and with its white-space runs made one space.
std::vector<std::string> collapsedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line;
    for (const std::string& word : qvp_test::wordsOf(text.substr(start, end - start))) {
      line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// One document fed through a new chain at one chunk size.
struct ChainRun {
  int result = 0;
  RecordingProvider provider;

  // The text ("data") or metadata handed over while `member` (a package part,
  // possibly with items of its own below it) was the running item; all of it for
  // an empty member.
  std::string partText(const std::string& member, const std::string& kind = "data") const {
    std::string text;
    for (const auto& event : provider.events) {
      const bool inPart = member.empty() || event.item == member || event.item.rfind(member + "//", 0) == 0;
      if (event.kind == kind && inPart) text += event.data;
    }
    return text;
  }
};

void runChain(ChainRun& run, const std::string& bytes, const std::string& mime, size_t chunk) {
  cf::FilterChain chain;
  run.result = filter_test::feed(chain, run.provider, bytes, mime, chunk);
}

// A part of a document and the oracle that reads it: the part's text has the
// oracle's words, or (for metadata) every line of the oracle is a metadata line
// of the part.
struct PartCase {
  const char* member;  // the item name in the package; empty for the whole stream
  const char* kind;    // oracle.py's reader; empty for a part that gives no text
  const char* oracleMember;  // the reader's MEMBER argument; empty for none
  bool metadata;
};

struct DocumentCase {
  const char* file;
  const char* mime;
  std::vector<PartCase> parts;
};

void expectPartsMatch(const OfficeFixtures& fixtures, const DocumentCase& document) {
  const std::string bytes = fixtures.file(document.file);
  ASSERT_FALSE(bytes.empty()) << document.file;
  std::vector<std::string> expected;
  for (const PartCase& part : document.parts) {
    if (*part.kind == '\0') {
      expected.emplace_back();
      continue;
    }
    expected.push_back(fixtures.oracle(part.kind, document.file, part.oracleMember));
    EXPECT_FALSE(qvp_test::wordsOf(expected.back()).empty()) << document.file << " " << part.kind;
  }
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    ChainRun run;
    runChain(run, bytes, document.mime, chunk);
    EXPECT_EQ(run.result, 0) << document.file << " at chunk " << chunk;
    EXPECT_EQ(run.provider.callsAfterStop, 0);
    for (size_t i = 0; i < document.parts.size(); ++i) {
      const PartCase& part = document.parts[i];
      if (!part.metadata) {
        EXPECT_EQ(qvp_test::wordsOf(run.partText(part.member)), qvp_test::wordsOf(expected[i]))
            << document.file << " part " << part.member << " at chunk " << chunk;
        continue;
      }
      const std::vector<std::string> got = collapsedLines(run.partText(part.member, "metadata"));
      const std::set<std::string> lines(got.begin(), got.end());
      for (const std::string& line : collapsedLines(expected[i])) {
        EXPECT_EQ(lines.count(line), 1u) << document.file << " part " << part.member << " lacks the metadata line '"
                                         << line << "' at chunk " << chunk;
      }
    }
  }
}

TEST(OfficeExtractionOracle, PackagePartsGiveTheWordsAndPropertiesOfPythonReaders) {
  OfficeFixtures fixtures({"words.docx", "book.xlsx", "excel.xlsx", "straddle.xlsx", "text.odt", "page.xhtml"});
  const DocumentCase documents[] = {
      // Paragraphs, runs written with xml:space="preserve", a tab, an empty paragraph;
      // core and custom properties.
      {"words.docx",
       DOCX_MIME,
       {{"word/document.xml", "docx-body", "", false},
        {"word/header1.xml", "docx-header", "", false},
        {"docProps/core.xml", "docx-core", "", true},
        {"docProps/custom.xml", "custom-properties", "", true}}},
      // Shared strings (one in two formatted runs), numbers, a second sheet and a chart.
      // Every shared string is shown in a cell, so the shared-strings part gives
      // no text of its own.
      {"book.xlsx",
       XLSX_MIME,
       {{"xl/worksheets/sheet1.xml", "xlsx-sheet", "Sales", false},
        {"xl/worksheets/sheet2.xml", "xlsx-sheet", "Notes", false},
        {"xl/sharedStrings.xml", "", "", false},
        {"xl/charts/chart1.xml", "xml-texts", "xl/charts/chart1.xml", false}}},
      // The same workbook with every part declared as XML and the relationship parts
      // first: the relationships choose the filters of the properties, the shared
      // strings and the chart.
      {"excel.xlsx",
       XLSX_MIME,
       {{"xl/worksheets/sheet1.xml", "xlsx-sheet", "Sales", false},
        {"xl/sharedStrings.xml", "", "", false},
        {"xl/charts/chart1.xml", "xml-texts", "xl/charts/chart1.xml", false},
        {"docProps/core.xml", "xlsx-core", "", true}}},
      // Byte 3072 of the shared-strings part falls inside a string: the cell that
      // refers to it still shows the whole string.
      {"straddle.xlsx",
       XLSX_MIME,
       {{"xl/worksheets/sheet1.xml", "xlsx-sheet", "Sheet", false},
        {"xl/sharedStrings.xml", "", "", false}}},
      // mimetype first and stored, then meta.xml with user-defined properties.
      {"text.odt",
       ODT_MIME,
       {{"content.xml", "xml-texts", "content.xml", false}, {"meta.xml", "odt-meta", "", true}}},
      {"page.xhtml", "text/html", {{"", "xhtml", "", false}}},
  };
  for (const auto& document : documents) expectPartsMatch(fixtures, document);
}

TEST(OfficeExtractionOracle, CardNumberIsFoundInEveryPartOfAWordDocument) {
  // Body, header, a comments part and the core properties each hold the number;
  // the properties hand it over as metadata only.
  OfficeFixtures fixtures({"cards.docx"});
  const std::string bytes = fixtures.file("cards.docx");
  ASSERT_FALSE(bytes.empty());
  ASSERT_NE(fixtures.oracle("xml-texts", "cards.docx", "word/comments.xml").find(CARD), std::string::npos);
  ASSERT_NE(fixtures.oracle("docx-core", "cards.docx", "").find(CARD), std::string::npos);
  const char* const textParts[] = {"word/document.xml", "word/header1.xml", "word/comments.xml"};
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    ChainRun run;
    runChain(run, bytes, DOCX_MIME, chunk);
    EXPECT_EQ(run.result, 0) << "at chunk " << chunk;
    for (const char* part : textParts) {
      EXPECT_NE(run.partText(part).find(CARD), std::string::npos) << part << " at chunk " << chunk;
    }
    EXPECT_NE(run.partText("docProps/core.xml", "metadata").find(CARD), std::string::npos) << "at chunk " << chunk;
    EXPECT_EQ(run.partText("docProps/core.xml").find(CARD), std::string::npos) << "at chunk " << chunk;
  }
}

TEST(OfficeExtractionOracle, PresentationSlidesGiveTheirWordsAndTheCoreTitle) {
  // A presentation made by hand in PowerPoint's layout: each slide's relationships
  // ahead of the slides, runs split at spaces, one slide holding the card number.
  OfficeFixtures fixtures({"slides.pptx"});
  const DocumentCase presentation = {"slides.pptx",
                                     PPTX_MIME,
                                     {{"ppt/slides/slide1.xml", "drawing-texts", "ppt/slides/slide1.xml", false},
                                      {"ppt/slides/slide2.xml", "drawing-texts", "ppt/slides/slide2.xml", false},
                                      {"docProps/core.xml", "core-properties", "", true}}};
  expectPartsMatch(fixtures, presentation);
  ASSERT_NE(fixtures.oracle("core-properties", "slides.pptx", "").find("dc:title = Sales review"), std::string::npos);
  ASSERT_NE(fixtures.oracle("drawing-texts", "slides.pptx", "ppt/slides/slide2.xml").find(CARD), std::string::npos);
  const std::string bytes = fixtures.file("slides.pptx");
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    ChainRun run;
    runChain(run, bytes, PPTX_MIME, chunk);
    EXPECT_EQ(run.result, 0) << "at chunk " << chunk;
    EXPECT_NE(run.partText("ppt/slides/slide2.xml").find(CARD), std::string::npos) << "at chunk " << chunk;
    EXPECT_EQ(run.partText("ppt/slides/slide1.xml").find(CARD), std::string::npos) << "at chunk " << chunk;
    EXPECT_NE(run.partText("docProps/core.xml", "metadata").find("Sales review"), std::string::npos)
        << "at chunk " << chunk;
    EXPECT_EQ(run.partText("docProps/core.xml").find("Sales review"), std::string::npos) << "at chunk " << chunk;
  }
}

TEST(OfficeExtractionOracle, ExchangeGetItemResponseGivesTheBodyOfItsMessage) {
  // The message travels Base64 encoded in MimeContent; the rest of the response
  // (here a subject holding the marker zq7) is not scanned, nor is the message's
  // own header block.
  OfficeFixtures fixtures({"getitem.xml"});
  const std::string bytes = fixtures.file("getitem.xml");
  ASSERT_GE(bytes.size(), 512u);
  const std::vector<std::string> body = qvp_test::wordsOf(fixtures.oracle("eml-body", "getitem.eml", ""));
  ASSERT_FALSE(body.empty());
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    ChainRun run;
    runChain(run, bytes, "text/xml", chunk);
    EXPECT_EQ(run.result, 0) << "at chunk " << chunk;
    const std::vector<std::string> found = qvp_test::wordsOf(run.provider.text);
    EXPECT_NE(std::search(found.begin(), found.end(), body.begin(), body.end()), found.end())
        << "at chunk " << chunk << ": " << run.provider.text;
    EXPECT_EQ(run.provider.text.find("zq7"), std::string::npos) << "at chunk " << chunk;
    // The message inside is read as mail: its header block is not scanned as text.
    EXPECT_EQ(run.provider.text.find("Payment details"), std::string::npos) << "at chunk " << chunk;
  }
}

}  // namespace

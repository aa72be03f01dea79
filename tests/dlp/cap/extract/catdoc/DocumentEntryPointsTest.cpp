#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/catdoc/OleEntryProcessors.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "support/FilterTestSupport.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

// Compound files made stream by stream (and Word and Excel files saved by
// LibreOffice), read through the entry points as the OLE document filter reads them.

namespace {

using qvp_test::CompoundFileOptions;
using qvp_test::CompoundFileWriter;

using EntryPoint = bool (*)(FILE*, std::string&, std::string*);

using legacy_office_test::DOCUMENT_SUMMARY_ID;
using legacy_office_test::presentationStream;
using legacy_office_test::propertySet;
using legacy_office_test::SUMMARY_ID;
using legacy_office_test::utf16;
using legacy_office_test::wordStream;
using legacy_office_test::workbookStream;

const std::string kSummaryName = "\x05SummaryInformation";
const std::string kDocSummaryName = "\x05" "DocumentSummaryInformation";

struct Result {
  bool ok = false;
  std::string text;
  std::string metadata;
};

// Runs `entry` over `bytes` held in a file; `wantMetadata` decides whether a
// metadata string is given. Text and metadata start as "before|".
Result run(EntryPoint entry, const std::string& bytes, bool wantMetadata) {
  qvp_test::TempRoot root;
  const std::string path = root.dir() + "/document.bin";
  filter_test::writeFile(path, bytes);
  Result result;
  result.text = "before|";
  result.metadata = "before|";
  FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return result;
  result.ok = entry(file, result.text, wantMetadata ? &result.metadata : nullptr);
  std::fclose(file);
  return result;
}

std::string after(const std::string& produced) { return produced.substr(std::string("before|").size()); }

std::vector<std::string> letterWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80) != 0) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

struct StreamCase {
  const char* name;
  EntryPoint entry;
  std::vector<std::pair<std::string, std::string>> streams;
  std::string text;
};

TEST(DocumentEntryPoints, StreamsGoToTheirParsers) {
  const std::string hwpPreview = "Preview of the report \xC3\xA9t\xC3\xA9";
  const StreamCase cases[] = {
      {"HWP preview text", catdoc::process_doc, {{"PrvText", utf16(u"Preview of the report \u00E9t\u00E9")}},
       hwpPreview},
      {"HWP preview text, lower case", catdoc::process_doc, {{"prvtext", utf16(u"Preview")}}, "Preview"},
      {"Word", catdoc::process_doc, {{"WordDocument", wordStream("Budget words\r")}}, "Budget words\n\n"},
      {"Word, lower case", catdoc::process_doc, {{"worddocument", wordStream("Budget words\r")}}, "Budget words\n\n"},
      {"Workbook", catdoc::process_xls, {{"Workbook", workbookStream("Ledger")}}, "\"Ledger\"\n\f"},
      {"older Excel Book", catdoc::process_xls, {{"Book", workbookStream("Ledger")}}, "\"Ledger\"\n\f"},
      {"Book, upper case", catdoc::process_xls, {{"BOOK", workbookStream("Ledger")}}, "\"Ledger\"\n\f"},
      {"PowerPoint", catdoc::process_ppt, {{"PowerPoint Document", presentationStream(u"First", "Caf\xE9")}},
       "First\n\fCaf\xC3\xA9\n\f"},
      {"PowerPoint, lower case", catdoc::process_ppt,
       {{"powerpoint document", presentationStream(u"First", "Second")}}, "First\n\fSecond\n\f"},
      {"Word reader skips a workbook", catdoc::process_doc, {{"Workbook", workbookStream("Ledger")}}, ""},
      {"Excel reader skips a Word stream", catdoc::process_xls, {{"WordDocument", wordStream("Budget\r")}}, ""},
      {"PowerPoint reader skips HWP preview", catdoc::process_ppt, {{"PrvText", utf16(u"Preview")}}, ""},
      {"no streams", catdoc::process_doc, {}, ""},
  };
  for (const StreamCase& c : cases) {
    CompoundFileWriter writer;
    for (const auto& stream : c.streams) writer.addStream(stream.first, stream.second);
    const Result result = run(c.entry, writer.build(), false);
    EXPECT_TRUE(result.ok) << c.name;
    // Text is appended to what the string held.
    EXPECT_EQ(result.text, "before|" + c.text) << c.name;
    EXPECT_EQ(result.metadata, "before|") << c.name;
  }
}

TEST(DocumentEntryPoints, SummaryStreamsOnlyWhenMetadataIsWanted) {
  CompoundFileWriter writer;
  writer.addStream(kSummaryName, propertySet(SUMMARY_ID, 2, "Budget"));
  writer.addStream(kDocSummaryName, propertySet(DOCUMENT_SUMMARY_ID, 15, "Acme"));
  writer.addStream("WordDocument", wordStream("Budget words\r"));
  const std::string file = writer.build();

  const Result wanted = run(catdoc::process_doc, file, true);
  EXPECT_TRUE(wanted.ok);
  EXPECT_EQ(wanted.metadata, "before|Title = Budget\nCompany = Acme\n");
  EXPECT_EQ(wanted.text, "before|Budget words\n\n");

  const Result unwanted = run(catdoc::process_doc, file, false);
  EXPECT_TRUE(unwanted.ok);
  EXPECT_EQ(unwanted.metadata, "before|");
  EXPECT_EQ(unwanted.text, "before|Budget words\n\n");

  // Every processor reads the summary streams, whatever its document kind.
  const EntryPoint others[] = {catdoc::process_xls, catdoc::process_ppt, catdoc::process_vsd};
  for (EntryPoint entry : others) {
    const Result other = run(entry, file, true);
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(other.metadata, "before|Title = Budget\nCompany = Acme\n");
    EXPECT_EQ(other.text, "before|");
  }

  // Names in other letter case are the same streams.
  CompoundFileWriter lower;
  lower.addStream("\x05summaryinformation", propertySet(SUMMARY_ID, 2, "Budget"));
  lower.addStream("\x05" "DOCUMENTSUMMARYINFORMATION", propertySet(DOCUMENT_SUMMARY_ID, 15, "Acme"));
  EXPECT_EQ(run(catdoc::process_doc, lower.build(), true).metadata, "before|Title = Budget\nCompany = Acme\n");
}

TEST(DocumentEntryPoints, ProcessorsKeepTheirOwnStrings) {
  catdoc::WordDocumentProcessor quiet(false);
  catdoc::XlsWorkbookProcessor curious(true);
  EXPECT_FALSE(quiet.wantMetadata());
  EXPECT_TRUE(curious.wantMetadata());
  EXPECT_TRUE(quiet.text().empty());
  EXPECT_TRUE(curious.metadata().empty());
  EXPECT_EQ(std::string(catdoc::ole_names::kSummaryInfo), kSummaryName);
  EXPECT_EQ(std::string(catdoc::ole_names::kDocSummaryInfo), kDocSummaryName);
}

TEST(DocumentEntryPoints, EmbeddedDocumentsAreReadInDirectoryOrder) {
  CompoundFileWriter writer;
  writer.addStream("WordDocument", wordStream("Outer words\r"));
  writer.addStream(kSummaryName, propertySet(SUMMARY_ID, 2, "Outer"));
  const int pool = writer.addStorage("ObjectPool");
  const int object = writer.addStorage("_1234567890", pool);
  writer.addStream("WordDocument", wordStream("Inner words\r"), object);
  writer.addStream(kSummaryName, propertySet(SUMMARY_ID, 2, "Inner"), object);
  const Result result = run(catdoc::process_doc, writer.build(), true);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(after(result.text), "Outer words\n\nInner words\n\n");
  EXPECT_EQ(after(result.metadata), "Title = Outer\nTitle = Inner\n");
}

TEST(DocumentEntryPoints, WalkStopsWhenTheProcessorSaysSo) {
  class FirstStreamOnly : public catdoc::OleEntryFunction {
   public:
    bool processEntry(_oleEntry* entry, _OleDocState*) override {
      names.emplace_back(entry->name);
      return false;
    }
    std::vector<std::string> names;
  };
  CompoundFileWriter writer;
  const int storage = writer.addStorage("Storage");
  writer.addStream("One", "1", storage);
  writer.addStream("Two", "2");
  qvp_test::TempRoot root;
  const std::string path = root.dir() + "/walk.bin";
  filter_test::writeFile(path, writer.build());
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  FirstStreamOnly processor;
  // Storages are not handed over; only the first stream is.
  EXPECT_TRUE(catdoc::process_ole_compound_file(file, processor));
  std::fclose(file);
  EXPECT_EQ(processor.names, std::vector<std::string>({"One"}));
  EXPECT_FALSE(catdoc::process_ole_compound_file(nullptr, processor));
}

TEST(DocumentEntryPoints, FilesThatAreNotCompoundFilesFail) {
  CompoundFileOptions zip;
  zip.zipSignature = true;
  CompoundFileWriter zipped(zip);
  zipped.addStream("WordDocument", wordStream("Hidden\r"));
  const std::string inputs[] = {"", "Just plain text, not a compound file at all.", std::string(4096, '\0'),
                                zipped.build()};
  const EntryPoint entries[] = {catdoc::process_doc, catdoc::process_xls, catdoc::process_ppt, catdoc::process_vsd};
  for (const std::string& input : inputs) {
    for (EntryPoint entry : entries) {
      const Result result = run(entry, input, true);
      EXPECT_FALSE(result.ok) << input.size();
      EXPECT_EQ(result.text, "before|");
      EXPECT_EQ(result.metadata, "before|");
    }
  }
  std::string text = "kept";
  EXPECT_FALSE(catdoc::process_doc(nullptr, text, nullptr));
  EXPECT_EQ(text, "kept");
}

TEST(DocumentEntryPoints, RtfNeedsItsSignature) {
  const struct {
    const char* name;
    std::string input;
    bool ok;
  } cases[] = {
      {"plain text", "Hello, this is no RTF document.", false},
      {"shorter than eight bytes", "{\\rtf1}", false},
      {"other control word", "{\\rtx1\\ansi Hello}", false},
      {"compound file", CompoundFileWriter().build(), false},
      {"RTF", "{\\rtf1\\ansi Hello RTF world\\par}", true},
  };
  for (const auto& c : cases) {
    const Result result = run(catdoc::process_rtf, c.input, true);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    // The text string is replaced, never appended to; metadata is not touched.
    EXPECT_EQ(result.text.find("before|"), std::string::npos) << c.name;
    EXPECT_EQ(result.metadata, "before|") << c.name;
    if (c.ok) {
      EXPECT_NE(result.text.find("Hello RTF world"), std::string::npos) << c.name << ": " << result.text;
    } else {
      EXPECT_EQ(result.text, "") << c.name;
    }
  }
  std::string text;
  EXPECT_FALSE(catdoc::process_rtf(nullptr, text, nullptr));
}

TEST(DocumentEntryPoints, VisioStreamTheLibraryRefusesGivesNoText) {
  CompoundFileWriter writer;
  std::string garbage;
  for (int i = 0; garbage.size() < 6000; ++i) garbage += "not a drawing " + std::to_string(i) + " ";
  writer.addStream("VisioDocument", garbage);
  writer.addStream("visiodocument", "short");
  const Result result = run(catdoc::process_vsd, writer.build(), true);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "before|");
  EXPECT_EQ(result.metadata, "before|");
}

TEST(DocumentEntryPoints, TextCallbacks) {
  std::string out;
  _OleDocState* state = catdoc_state_create(catdoc::string_write_text_callback, &out);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(catdoc::string_write_text_callback("abcdef", 3, state), 0);
  EXPECT_EQ(catdoc::string_write_text_callback("xyz", -1, state), 0);
  EXPECT_EQ(catdoc::string_write_text_callback("ignored", 0, state), 0);
  // A given length passes NUL bytes on.
  EXPECT_EQ(catdoc::string_write_text_callback("a\0b", 3, state), 0);
  EXPECT_EQ(out, std::string("abcxyza\0b", 9));
  EXPECT_EQ(catdoc::null_write_text_callback("gone", 4, state), 0);
  EXPECT_EQ(catdoc::null_write_text_callback("gone", -1, state), 0);
  EXPECT_EQ(out.size(), 9u);
  catdoc_state_destroy(state);
}

// Runs LibreOffice once over `source` in `dir`, converting to `format`.
bool convertWithLibreOffice(const std::string& dir, const std::string& format, const std::string& source) {
  const qvp_test::RunResult converted =
      qvp_test::runToEnd("/usr/bin/soffice",
                         {"-env:UserInstallation=file://" + dir + "/lo-profile", "--headless", "--convert-to", format,
                          "--outdir", dir, dir + "/" + source},
                         90000);
  return converted.exitCode == 0;
}

const char kFlatMeta[] =
    "<office:meta><dc:title>Quarterly Budget</dc:title><meta:initial-creator>Ann Example</meta:initial-creator>"
    "<dc:creator>Ann Example</dc:creator>"
    "<meta:user-defined meta:name=\"Client\" meta:value-type=\"string\">Globex</meta:user-defined></office:meta>";

TEST(DocumentEntryPointsOracle, LibreOfficeWordDocumentGivesTheWordsCatdocReads) {
  qvp_test::TempRoot root;
  const std::string dir = root.dir();
  filter_test::writeFile(
      dir + "/report.fodt",
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                  "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                  "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                  "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.2\" "
                  "office:mimetype=\"application/vnd.oasis.opendocument.text\">") +
          kFlatMeta +
          "<office:body><office:text>"
          "<text:p>The quarterly budget review for the northern region</text:p>"
          "<text:p>Caf\xC3\xA9 expenses rose while na\xC3\xAFve forecasts \xC3\xA9t\xC3\xA9 ignored</text:p>"
          "<text:p>Contact Ann before Friday</text:p>"
          "</office:text></office:body></office:document>\n");
  const bool converted = convertWithLibreOffice(dir, "doc:MS Word 97", "report.fodt");
  if (!converted && access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is needed";
  const std::string path = dir + "/report.doc";
  ASSERT_TRUE(converted) << "LibreOffice did not save " << path;

  const qvp_test::RunResult oracle = qvp_test::runToEnd("/usr/bin/catdoc", {"-d", "utf-8", "-w", path}, 60000);
  ASSERT_EQ(oracle.exitCode, 0) << "catdoc is needed";
  const Result result = run(catdoc::process_doc, filter_test::readFile(path), true);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(letterWords(after(result.text)), letterWords(oracle.output)) << result.text;
  EXPECT_NE(result.text.find("Caf\xC3\xA9"), std::string::npos);

  const std::string metadata = after(result.metadata);
  EXPECT_NE(metadata.find("Title = Quarterly Budget\n"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("Author = Ann Example\n"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("Client = Globex\n"), std::string::npos) << metadata;
}

TEST(DocumentEntryPointsOracle, LibreOfficeWorkbookGivesTheWordsXls2csvReads) {
  qvp_test::TempRoot root;
  const std::string dir = root.dir();
  filter_test::writeFile(
      dir + "/ledger.fods",
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                  "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                  "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                  "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                  "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.2\" "
                  "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">") +
          kFlatMeta +
          "<office:body><office:spreadsheet><table:table table:name=\"Ledger\">"
          "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Account</text:p></table:table-cell>"
          "<table:table-cell office:value-type=\"string\"><text:p>Owner</text:p></table:table-cell></table:table-row>"
          "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Savings</text:p></table:table-cell>"
          "<table:table-cell office:value-type=\"string\"><text:p>Ren\xC3\xA9 Dupont</text:p></table:table-cell>"
          "</table:table-row>"
          "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"42\"><text:p>42</text:p>"
          "</table:table-cell><table:table-cell office:value-type=\"string\"><text:p>Globex</text:p>"
          "</table:table-cell></table:table-row>"
          "</table:table></office:spreadsheet></office:body></office:document>\n");
  const bool converted = convertWithLibreOffice(dir, "xls:MS Excel 97", "ledger.fods");
  if (!converted && access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is needed";
  const std::string path = dir + "/ledger.xls";
  ASSERT_TRUE(converted) << "LibreOffice did not save " << path;

  const qvp_test::RunResult oracle = qvp_test::runToEnd("/usr/bin/xls2csv", {"-d", "utf-8", path}, 60000);
  ASSERT_EQ(oracle.exitCode, 0) << "catdoc's xls2csv is needed";
  const Result result = run(catdoc::process_xls, filter_test::readFile(path), true);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(letterWords(after(result.text)), letterWords(oracle.output)) << result.text;
  EXPECT_NE(result.text.find("Ren\xC3\xA9"), std::string::npos);
  EXPECT_NE(after(result.metadata).find("Title = Quarterly Budget\n"), std::string::npos) << result.metadata;

  // The Word reader finds no text in a workbook.
  EXPECT_EQ(after(run(catdoc::process_doc, filter_test::readFile(path), false).text), "");
}

}  // namespace

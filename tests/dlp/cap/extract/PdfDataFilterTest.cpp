#include "src/dlp/cap/extract/PdfDataFilter.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <tet.hpp>

#include <TetKitTestInterface.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/TextWords.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentSetting.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"
#include "support/OnePagePdf.h"

// PDF documents made by the fixture script (reportlab, qpdf, and by hand) through
// the PDF filter at every chunk size; page text against pdftotext's words.

namespace {

using cf::FilterSettings;

const FilterSettings WITH_METADATA(FilterSettings::EXTRACT_METADATA);
const FilterSettings WITHOUT_METADATA;

// What the hand-written signed document holds.
const char SIGNATURE_LINE[] = "% Signature appearance by Alice Example\n";
const char SIGNED_INFO_LINES[] =
    "CreationDate = D:20240102030405Z\n"
    "PageCount = number\n"
    "Title = Signed fixture\n"
    "Trapped = False\n";
const char GREETING_LINE[] = "Gr\xC3\xBC\xC3\x9F" "e\n";
const char FIELD_LINES[] = "Secret value 42\nAnother field entry\n";

std::string fixtureScript() {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/pdf_fixtures/make_pdfs.py";
}

class PdfDataFilterTest : public ::testing::Test {
 protected:
  void make(const std::vector<std::string>& names) {
    std::vector<std::string> arguments = {fixtureScript(), root_.dir()};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const qvp_test::RunResult made = qvp_test::runToEnd("/usr/bin/python3", arguments, 60000);
    if (made.exitCode == 77) GTEST_SKIP() << "python3-reportlab is not installed";
    ASSERT_EQ(made.exitCode, 0);
  }
  std::string document(const std::string& name) const { return filter_test::readFile(root_.dir() + "/" + name); }
  std::string pdftotext(const std::string& name) const {
    return qvp_test::runToEnd("/usr/bin/pdftotext", {root_.dir() + "/" + name, "-"}).output;
  }
  // The temporary files in the folder the filter spools to.
  std::vector<std::string> tempFiles() const {
    std::vector<std::string> names;
    DIR* dir = opendir(tempDir_.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("qvp-", 0) == 0) names.push_back(name);
    }
    closedir(dir);
    return names;
  }
  void TearDown() override { EXPECT_TRUE(tempFiles().empty()) << "a temporary file was left"; }

  qvp_test::TempRoot root_;
  std::string tempDir_ = root_.path("/tmp");
  qvp_test::EnvironmentSetting tmpdir_{"TMPDIR", tempDir_.c_str()};
};

filter_test::FilterRun runPdf(const FilterSettings& settings, const std::string& bytes, size_t chunk,
                              size_t outSize = 65536) {
  cf::PdfDataFilter filter(settings);
  return filter_test::runFilter(filter, bytes, chunk, outSize);
}

TEST_F(PdfDataFilterTest, XmpStreamIsTheOnlyMetadataWhenPresent) {
  make({"xmp"});
  const std::string bytes = document("xmp.pdf");
  const std::string xmp = qvp_test::runToEnd("/usr/bin/pdfinfo", {"-meta", root_.dir() + "/xmp.pdf"}).output;
  const std::vector<std::string> pageWords = qvp_test::wordsOf(pdftotext("xmp.pdf"));
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const filter_test::FilterRun run = runPdf(WITH_METADATA, bytes, chunk);
    EXPECT_EQ(run.failures, 0) << chunk;
    // pdfinfo ends the packet with a line end of its own, as the filter does.
    EXPECT_EQ(run.metadata, xmp + "\n") << chunk;
    EXPECT_EQ(run.metadata.find("Title = "), std::string::npos);
    EXPECT_EQ(qvp_test::wordsOf(run.output), pageWords) << chunk;
  }
}

TEST_F(PdfDataFilterTest, InformationEntriesAndSignatureAppearanceBecomeLines) {
  make({"signed", "text"});
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const filter_test::FilterRun signedRun = runPdf(WITH_METADATA, document("signed.pdf"), chunk);
    EXPECT_EQ(signedRun.failures, 0);
    // The appearance ends at its NUL; a number entry is named by its type.
    EXPECT_EQ(signedRun.metadata, std::string(SIGNATURE_LINE) + SIGNED_INFO_LINES + "\n") << chunk;
    EXPECT_EQ(signedRun.output.rfind(GREETING_LINE, 0), 0u) << chunk;

    const filter_test::FilterRun textRun = runPdf(WITH_METADATA, document("text.pdf"), chunk);
    EXPECT_NE(textRun.metadata.find("\nTitle = Fixture title\n"), std::string::npos) << textRun.metadata;
    EXPECT_NE(textRun.metadata.find("CreationDate = D:20000101000000+00'00'\n"), std::string::npos);
    EXPECT_NE(textRun.metadata.find("Trapped = False\n"), std::string::npos);
  }
}

TEST_F(PdfDataFilterTest, PageTextHasPdftotextWords) {
  make({"text", "signed"});
  for (const char* name : {"text.pdf", "signed.pdf"}) {
    const std::vector<std::string> pageWords = qvp_test::wordsOf(pdftotext(name));
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      const filter_test::FilterRun run = runPdf(WITHOUT_METADATA, document(name), chunk);
      std::string pages = run.output;
      if (pages.rfind(GREETING_LINE, 0) == 0) pages.erase(0, sizeof(GREETING_LINE) - 1);
      EXPECT_EQ(qvp_test::wordsOf(pages), pageWords) << name << " " << chunk;
    }
  }
}

TEST_F(PdfDataFilterTest, WithoutMetadataNothingIsFlagged) {
  make({"signed", "xmp"});
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const filter_test::FilterRun signedRun = runPdf(WITHOUT_METADATA, document("signed.pdf"), chunk);
    EXPECT_EQ(signedRun.metadata, "");
    EXPECT_EQ(signedRun.output.rfind(GREETING_LINE, 0), 0u);
    const filter_test::FilterRun xmpRun = runPdf(WITHOUT_METADATA, document("xmp.pdf"), chunk);
    EXPECT_EQ(xmpRun.metadata, "");
    EXPECT_EQ(xmpRun.output.rfind("Quarterly", 0), 0u);
  }
}

TEST_F(PdfDataFilterTest, MetadataComesInFlaggedPiecesThenTextUnflagged) {
  make({"signed"});
  const std::string bytes = document("signed.pdf");
  const std::string metadata = std::string(SIGNATURE_LINE) + SIGNED_INFO_LINES + "\n";
  constexpr size_t OUT_SIZE = 16;
  ASSERT_NE(metadata.size() % OUT_SIZE, 0u);  // the last metadata piece is short

  cf::PdfDataFilter filter(WITH_METADATA);
  const char* cursor = bytes.data();
  cf::FilterChainState state;
  char out[OUT_SIZE];
  while (cursor < bytes.data() + bytes.size()) {
    ASSERT_EQ(filter.update(cursor, bytes.data() + bytes.size(), out, OUT_SIZE, state), 0);
  }
  std::vector<std::pair<bool, std::string>> pieces;
  for (int n = 1; n > 0;) {
    cf::FilterChainState call;
    n = filter.finalUpdate(out, OUT_SIZE, call);
    ASSERT_GE(n, 0);
    if (n > 0) pieces.emplace_back(call.metadataOutput(), std::string(out, static_cast<size_t>(n)));
  }
  std::string flagged;
  size_t i = 0;
  for (; i < pieces.size() && pieces[i].first; ++i) flagged += pieces[i].second;
  EXPECT_EQ(flagged, metadata);
  ASSERT_GT(i, 0u);
  EXPECT_EQ(pieces[i - 1].second.size(), metadata.size() % OUT_SIZE);
  ASSERT_LT(i, pieces.size());
  // The text right after the metadata fills a whole buffer of its own.
  EXPECT_EQ(pieces[i].second.size(), OUT_SIZE);
  EXPECT_EQ(pieces[i].second.rfind(GREETING_LINE, 0), 0u);
  for (; i < pieces.size(); ++i) EXPECT_FALSE(pieces[i].first) << i;
}

TEST_F(PdfDataFilterTest, UnopenableDocumentFailsNamingTheTemporaryFile) {
  root_.enableLog();
  {
    cf::PdfDataFilter filter(WITH_METADATA);
    const filter_test::FilterRun run =
        filter_test::runFilter(filter, "%PDF-1.4 nothing else follows\n", 7);
    EXPECT_EQ(run.failures, 1);
    EXPECT_EQ(run.output, "");
    // The file stays until the filter goes.
    ASSERT_EQ(tempFiles().size(), 1u);
    const std::string expected = "File " + tempDir_ + "/" + tempFiles()[0] + " could not be opened for scanning";
    EXPECT_NE(root_.logText().find(expected), std::string::npos) << root_.logText();
  }
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(PdfDataFilterTest, ZeroPagesGiveJustTheFieldLines) {
  make({"nopages"});
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    for (const FilterSettings& settings : {WITH_METADATA, WITHOUT_METADATA}) {
      const filter_test::FilterRun run = runPdf(settings, document("nopages.pdf"), chunk);
      EXPECT_EQ(run.failures, 0);
      EXPECT_EQ(run.output, FIELD_LINES) << chunk;
      EXPECT_EQ(run.metadata, "");
    }
  }
}

TEST_F(PdfDataFilterTest, FormValuesComeFirstAndOnlyTheirLengthIsLogged) {
  make({"form"});
  root_.enableLog();
  const filter_test::FilterRun run = runPdf(WITHOUT_METADATA, document("form.pdf"), 4096);
  EXPECT_EQ(run.output.rfind(std::string(FIELD_LINES) + "Form page words", 0), 0u) << run.output;
  const std::string log = root_.logText();
  EXPECT_NE(log.find("PDF form fields count is: 2"), std::string::npos) << log;
  EXPECT_NE(log.find("PDF formFields text is: " + std::to_string(sizeof(FIELD_LINES) - 1) + " bytes"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Secret value"), std::string::npos);
  EXPECT_EQ(log.find("Another field"), std::string::npos);
}

TEST_F(PdfDataFilterTest, UndecodableSignatureAppearanceDropsOnlyTheMetadata) {
  make({"badsignature"});
  root_.enableLog();
  const filter_test::FilterRun run = runPdf(WITH_METADATA, document("badsignature.pdf"), 4096);
  EXPECT_EQ(run.failures, 0);
  EXPECT_EQ(run.metadata, "");
  EXPECT_EQ(qvp_test::wordsOf(run.output), qvp_test::wordsOf("Broken stream words"));
  EXPECT_NE(root_.logText().find("PDF metadata exception: "), std::string::npos) << root_.logText();
}

TEST_F(PdfDataFilterTest, UndecodableFieldValueEndsTheRun) {
  make({"badfield"});
  root_.enableLog();
  for (const FilterSettings& settings : {WITH_METADATA, WITHOUT_METADATA}) {
    const filter_test::FilterRun run = runPdf(settings, document("badfield.pdf"), 4096);
    EXPECT_EQ(run.failures, 1);
    EXPECT_EQ(run.output + run.metadata, "");
  }
  EXPECT_NE(root_.logText().find("PDF TET exception: " + std::to_string(pdflib::TET::ERROR_LIBRARY) + ", "),
            std::string::npos)
      << root_.logText();
}

TEST_F(PdfDataFilterTest, LoopingPageTreeKeepsItsPagesMetadataAndFields) {
  make({"looping"});
  const std::vector<std::string> pageWords = qvp_test::wordsOf(pdftotext("looping.pdf"));
  ASSERT_FALSE(pageWords.empty());
  root_.enableLog();
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const filter_test::FilterRun run = runPdf(WITH_METADATA, document("looping.pdf"), chunk);
    EXPECT_EQ(run.failures, 0) << chunk;
    EXPECT_EQ(run.metadata, "Title = Looping fixture\n\n") << chunk;
    EXPECT_EQ(run.output.rfind("Secret value 42\n", 0), 0u) << chunk << ": " << run.output;
    EXPECT_EQ(qvp_test::wordsOf(run.output.substr(std::string("Secret value 42\n").size())), pageWords) << chunk;
  }
  const std::string log = root_.logText();
  const size_t warning = log.find("PDF page tree of file ");
  ASSERT_NE(warning, std::string::npos) << log;
  const size_t start = log.rfind('\n', warning) + 1;
  const std::string line = log.substr(start, log.find('\n', warning) - start);
  EXPECT_NE(line.find(" WARN "), std::string::npos) << line;
  EXPECT_NE(line.find("; reading the 2 pages the text reader counts"), std::string::npos) << line;
}

TEST_F(PdfDataFilterTest, TruncatedDocumentsFailOrYieldPartialText) {
  make({"signed"});
  const std::string bytes = document("signed.pdf");
  for (size_t length : {size_t{0}, size_t{9}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 40}) {
    const filter_test::FilterRun run = runPdf(WITH_METADATA, bytes.substr(0, length), 4096);
    EXPECT_LE(run.failures, 1) << length;
    EXPECT_FALSE(run.stalled) << length;
    if (run.failures == 1) {
      EXPECT_EQ(run.output + run.metadata, "") << length;
    }
  }
}

TEST_F(PdfDataFilterTest, ServesASecondDocumentAfterDelivery) {
  make({"signed", "text"});
  cf::PdfDataFilter filter(WITH_METADATA);
  const filter_test::FilterRun first = filter_test::runFilter(filter, document("signed.pdf"), 4096);
  EXPECT_EQ(tempFiles().size(), 0u);  // the next document's file is made at its first bytes
  const filter_test::FilterRun second = filter_test::runFilter(filter, document("text.pdf"), 4096);
  const filter_test::FilterRun fresh = runPdf(WITH_METADATA, document("text.pdf"), 4096);
  EXPECT_EQ(first.failures + second.failures, 0);
  EXPECT_EQ(second.output, fresh.output);
  EXPECT_EQ(second.metadata, fresh.metadata);
  EXPECT_EQ(first.output.rfind(GREETING_LINE, 0), 0u);
}

TEST_F(PdfDataFilterTest, UpdateProducesNothingAndTakesAllInput) {
  cf::PdfDataFilter filter(WITH_METADATA);
  const std::string bytes = "%PDF-1.7 spooled";
  const char* cursor = bytes.data();
  cf::FilterChainState state;
  char out[8];
  EXPECT_EQ(filter.update(cursor, bytes.data() + bytes.size(), out, sizeof(out), state), 0);
  EXPECT_EQ(cursor, bytes.data() + bytes.size());
  EXPECT_EQ(state.flags, 0);
  ASSERT_EQ(tempFiles().size(), 1u);
}

// A stream read whole is decoded no further than the limit: the text before it
// arrives, a WARN line names the limit and the stream, and the filter says that
// content was left unread. Under a larger limit all of it is read.
TEST_F(PdfDataFilterTest, StreamsReadWholeStopAtTheLimit) {
  make({"bomb"});
  root_.enableLog();
  const uint64_t defaultLimit = FilterSettings::Limits().pdfStreamBytes;
  ASSERT_EQ(defaultLimit, 16u * 1024 * 1024);
  for (size_t chunk : {size_t{4096}, size_t{256 * 1024}}) {
    SCOPED_TRACE(chunk);
    const std::string bytes = document("bomb.pdf");
    ASSERT_LT(bytes.size(), 1024u * 1024);
    const filter_test::FilterRun run = runPdf(WITH_METADATA, bytes, chunk);
    EXPECT_EQ(run.failures, 0);
    EXPECT_EQ(run.metadata, "BOMBSTART metadata marker\n\n\n");
    EXPECT_EQ(qvp_test::wordsOf(run.output), qvp_test::wordsOf("BOMBSTART field marker Bomb page words"));
    ASSERT_EQ(run.skipped.size(), 1u);
    EXPECT_EQ(run.skipped[0], "stream /Root/Metadata: decoded beyond the limit of 16777216 bytes");
  }
  for (const char* stream : {"/Root/Metadata", "fields[0]/V"}) {
    EXPECT_NE(root_.logText().find(std::string("Read only the first 16777216 bytes of the PDF stream ") + stream +
                                   ": the limit for a stream read whole"),
              std::string::npos)
        << stream;
  }

  FilterSettings::Limits roomy;
  roomy.pdfStreamBytes = 128 * 1024 * 1024;
  const filter_test::FilterRun whole = runPdf(FilterSettings(FilterSettings::EXTRACT_METADATA, roomy),
                                              document("bomb.pdf"), 256 * 1024);
  EXPECT_EQ(whole.metadata, "BOMBSTART metadata marker\n\n\n");
  EXPECT_TRUE(whole.skipped.empty());
}

// Everything the chain hands to its provider for `bytes`, fed in `chunk`-byte
// pieces under `settings`, as one text: each call with its kind, item and data,
// then the causes of content left unread and the chain's last result.
std::string chainOutput(const std::string& bytes, size_t chunk, const FilterSettings& settings) {
  filter_test::RecordingProvider provider;
  provider.wanted.settings = settings;
  cf::FilterChain chain;
  const int result = filter_test::feed(chain, provider, bytes, "application/pdf", chunk);
  std::string output;
  for (const filter_test::ProviderEvent& event : provider.events) {
    output += event.kind + "|" + event.item + "|" + std::to_string(event.data.size()) + "|" + event.data + "\n";
  }
  for (const std::string& cause : provider.cutShort) output += "cut short|" + cause + "\n";
  return output + "result|" + std::to_string(result);
}

// Reads each document's file by name in both of the kit's readers while it lives.
struct ReadingThroughFiles {
  ReadingThroughFiles() { pdflib::test::setReadsThroughFiles(true); }
  ~ReadingThroughFiles() { pdflib::test::setReadsThroughFiles(false); }
};

// Every document the tests make, read from one mapping of the spool file with page
// text kept in UTF-8, gives the chain the very bytes it gave when each reader read
// the file by name and page text went through wide characters.
TEST_F(PdfDataFilterTest, ChainOutputIsTheSameReadEitherWay) {
  make({});
  std::vector<std::pair<std::string, std::string>> documents;
  for (const char* name : {"text.pdf", "xmp.pdf", "form.pdf", "signed.pdf", "nopages.pdf", "badsignature.pdf",
                           "badfield.pdf", "bomb.pdf", "looping.pdf", "unicode.pdf", "manypages.pdf"}) {
    documents.emplace_back(name, document(name));
  }
  const std::string signedBytes = document("signed.pdf");
  for (size_t length : {size_t{0}, size_t{9}, signedBytes.size() / 3, signedBytes.size() / 2, signedBytes.size() - 40}) {
    documents.emplace_back("signed.pdf cut at " + std::to_string(length), signedBytes.substr(0, length));
  }
  documents.emplace_back("one page", filter_test::onePagePdf("Card 4111 1111 1111 1111 on one page"));
  documents.emplace_back("header only", "%PDF-1.4 nothing else follows\n");
  FilterSettings::Limits smallStreams;
  smallStreams.pdfStreamBytes = 1024;
  const FilterSettings settingsList[] = {WITH_METADATA, WITHOUT_METADATA,
                                         FilterSettings(FilterSettings::EXTRACT_METADATA, smallStreams)};
  for (const auto& named : documents) {
    for (size_t settings = 0; settings < sizeof(settingsList) / sizeof(settingsList[0]); ++settings) {
      SCOPED_TRACE(named.first + ", settings " + std::to_string(settings));
      const std::string mapped = chainOutput(named.second, 65536, settingsList[settings]);
      ReadingThroughFiles reference;
      EXPECT_EQ(mapped, chainOutput(named.second, 65536, settingsList[settings]));
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FilterTestSupport.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentSetting.h"
#include "support/RarArchiveWriter.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/extract/CompoundFileWriter.h"
#include "tests/dlp/cap/extract/catdoc/LegacyOfficeStreams.h"

// Mail, RAR archives, PDF and legacy Office documents read end to end by the
// chain, each nested in another: the filter for each level is chosen by its content.
namespace {

using filter_test::RecordingProvider;

const char CARD[] = "4111 1111 1111 1111";
const char CARD_BASE64[] = "Q2FyZCA0MTExIDExMTEgMTExMSAxMTExIG9uIGZpbGUuCg==";  // "Card 4111 ... on file.\n"

std::string pdfFixtureScript() {
  std::string folder = __FILE__;
  folder.erase(folder.find_last_of('/'));
  return folder + "/pdf_fixtures/make_pdfs.py";
}

class MailArchiveDocumentChain : public ::testing::Test {
 protected:
  struct Run {
    int result = 0;
    RecordingProvider provider;
  };

  Run feed(const std::string& bytes, const std::string& mime, size_t chunk) {
    Run run;
    cf::FilterChain chain;
    run.result = filter_test::feed(chain, run.provider, bytes, mime, chunk);
    return run;
  }

  // Nothing that the RAR and PDF readers spool may outlive the scan.
  void TearDown() override {
    DIR* dir = opendir(tempDir_.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = readdir(dir)) {
      EXPECT_NE(std::string(entry->d_name).rfind("qvp-", 0), 0u) << "left behind: " << entry->d_name;
    }
    closedir(dir);
  }

  qvp_test::TempRoot root_;
  std::string tempDir_ = root_.path("/tmp");
  qvp_test::EnvironmentSetting tmpdir_{"TMPDIR", tempDir_.c_str()};
};

TEST_F(MailArchiveDocumentChain, MultipartMessageGivesEachPartAsItsOwnItem) {
  const std::string message =
      "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Header marker hq4\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "Preamble text.\r\n--outer\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
      "Plain body line.\r\n"
      "--outer\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"card.txt\"\r\n\r\n" +
      std::string(CARD_BASE64) +
      "\r\n--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\nContent-Disposition: inline; filename=alt.txt\r\n\r\n"
      "Nested alternative text.\r\n--inner--\r\n"
      "--outer--\r\n";
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const Run run = feed(message, "message/rfc822", chunk);
    EXPECT_EQ(run.result, 0) << "at chunk " << chunk;
    const std::string& text = run.provider.text;
    EXPECT_NE(text.find("Plain body line."), std::string::npos) << "at chunk " << chunk << ": " << text;
    EXPECT_NE(text.find(CARD), std::string::npos) << "the Base64 part is decoded, at chunk " << chunk;
    EXPECT_NE(text.find("Nested alternative text."), std::string::npos) << "at chunk " << chunk;
    EXPECT_EQ(text.find("hq4"), std::string::npos) << "the message header is not text, at chunk " << chunk;
    EXPECT_EQ(text.find(CARD_BASE64), std::string::npos) << "at chunk " << chunk;
    const std::vector<std::string> items = run.provider.itemsBegun();
    EXPECT_NE(std::find(items.begin(), items.end(), "card.txt"), items.end()) << "at chunk " << chunk;
    bool nestedNamed = false;
    for (const std::string& item : items) nestedNamed = nestedNamed || item.find("alt.txt") != std::string::npos;
    EXPECT_TRUE(nestedNamed) << "at chunk " << chunk;
  }
}

TEST_F(MailArchiveDocumentChain, MessageWithOneInlineFileIsReadAsThatFile) {
  const std::string message =
      "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Header marker hq5\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=card.txt\r\n\r\n" +
      std::string(CARD_BASE64) + "\r\n";
  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const Run run = feed(message, "message/rfc822", chunk);
    EXPECT_EQ(run.result, 0) << "at chunk " << chunk;
    EXPECT_NE(run.provider.text.find(CARD), std::string::npos) << "at chunk " << chunk << ": " << run.provider.text;
    EXPECT_EQ(run.provider.text.find("hq5"), std::string::npos) << "at chunk " << chunk;
    const std::vector<std::string> items = run.provider.itemsBegun();
    EXPECT_NE(std::find(items.begin(), items.end(), "card.txt"), items.end()) << "at chunk " << chunk;
  }
}

TEST_F(MailArchiveDocumentChain, RarArchiveMembersAndTheirDocumentsAreRead) {
  const qvp_test::RunResult made =
      qvp_test::runToEnd("/usr/bin/python3", {pdfFixtureScript(), root_.dir(), "text"}, 60000);
  if (made.exitCode == 77) GTEST_SKIP() << "python3-reportlab is not installed";
  ASSERT_EQ(made.exitCode, 0);
  const std::string pdf = filter_test::readFile(root_.dir() + "/text.pdf");
  const std::string pageWords =
      qvp_test::runToEnd("/usr/bin/pdftotext", {root_.dir() + "/text.pdf", "-"}).output;
  ASSERT_NE(pageWords.find("confidential"), std::string::npos);

  for (qvp_test::RarFormat format : {qvp_test::RarFormat::RAR4, qvp_test::RarFormat::RAR5}) {
    const std::string archive = qvp_test::writeRarArchive(
        format, {{"docs/report.pdf", pdf}, {"notes/card.txt", std::string("Card ") + CARD + " on file.\n"}}, {});
    for (size_t chunk : filter_test::CHUNK_SIZES) {
      const std::string where = std::string(qvp_test::rarFormatName(format)) + " at chunk " + std::to_string(chunk);
      const Run run = feed(archive, "application/x-rar", chunk);
      EXPECT_EQ(run.result, 0) << where;
      EXPECT_NE(run.provider.text.find("confidential"), std::string::npos) << where << ": " << run.provider.text;
      EXPECT_NE(run.provider.text.find(CARD), std::string::npos) << where;
      EXPECT_EQ(run.provider.text.find("%PDF"), std::string::npos) << "the PDF is read as a document, " << where;
      const std::vector<std::string> items = run.provider.itemsBegun();
      EXPECT_NE(std::find(items.begin(), items.end(), "docs/report.pdf"), items.end()) << where;
      EXPECT_NE(std::find(items.begin(), items.end(), "notes/card.txt"), items.end()) << where;
    }
  }
}

TEST_F(MailArchiveDocumentChain, LegacyOfficeDocumentsAreReadByTheirExtractors) {
  using legacy_office_test::propertySet;
  qvp_test::CompoundFileWriter word;
  word.addStream("\x05SummaryInformation", propertySet(legacy_office_test::SUMMARY_ID, 2, "Board minutes"));
  word.addStream("WordDocument", legacy_office_test::wordStream(std::string("Card ") + CARD + " on file.\r"));
  qvp_test::CompoundFileWriter workbook;
  workbook.addStream("Workbook", legacy_office_test::workbookStream("Ledger cell wq3"));
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Rich text rq8 caf\\'e9.\\par}";
  const std::string archive = qvp_test::writeRarArchive(
      qvp_test::RarFormat::RAR5, {{"minutes.doc", word.build()}, {"ledger.xls", workbook.build()}, {"note.rtf", rtf}});

  for (size_t chunk : filter_test::CHUNK_SIZES) {
    const Run run = feed(archive, "application/x-rar", chunk);
    const std::string& text = run.provider.text;
    EXPECT_EQ(run.result, 0) << "at chunk " << chunk;
    EXPECT_NE(text.find(CARD), std::string::npos) << "at chunk " << chunk << ": " << text;
    EXPECT_NE(text.find("Ledger cell wq3"), std::string::npos) << "at chunk " << chunk;
    EXPECT_NE(text.find("Rich text rq8 caf\xC3\xA9."), std::string::npos) << "at chunk " << chunk;
    EXPECT_EQ(text.find("fonttbl"), std::string::npos) << "RTF is read, not passed on, at chunk " << chunk;
    EXPECT_NE(run.provider.metadata.find("Title = Board minutes"), std::string::npos)
        << "at chunk " << chunk << ": " << run.provider.metadata;
  }
}

}  // namespace

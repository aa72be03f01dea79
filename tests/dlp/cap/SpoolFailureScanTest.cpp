#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "support/EnvironmentSetting.h"
#include "support/RarArchiveWriter.h"
#include "support/TempRoot.h"
#include "support/FilterTestSupport.h"
#include "support/OnePagePdf.h"
#include "tests/dlp/cap/RecordedThreat.h"
#include "tests/dlp/cap/StoreServices.h"

// The documents whose readers need a whole file are spooled to a private
// temporary file. When that file cannot be made or written the document goes
// unread: that is logged with the kind, the item and errno, and the scan says
// that it was cut short.

namespace {

const char VISA[] = "4111 1111 1111 1111";

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Scans of real files under a private root, with a policy that blocks Visa
// numbers, and TMPDIR naming a folder of the root or nothing at all.
class SpoolFailureScan : public ::testing::Test {
 protected:
  void SetUp() override {
    auto policy = std::make_shared<cf::ScannerPolicy>("Finance");
    policy->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
    policy->setThreatThreshold(1, false);
    policy->setScanCc(cf::ScannerPolicy::VISA);
    config_.installPolicies({{policy, ""}});
    policies_.push_back(policy);
  }

  struct Result {
    int verdict = 0;
    bool incomplete = false;
    std::string incompleteReason;
    std::vector<std::string> found;
    std::string log;
  };

  // Leaves the spooling filters no temporary folder: no TMPDIR, and neither /tmp
  // nor /var/tmp under the root.
  void removeTemporaryFolders() {
    unsetenv("TMPDIR");
    ASSERT_EQ(rmdir(root_.path("/tmp").c_str()), 0);
  }

  Result scan(const std::string& name, const std::string& bytes) {
    const std::string path = root_.path("/" + name);
    filter_test::writeFile(path, bytes);
    std::vector<qvp_test::RecordedThreat> reports;
    cf::ScanContext context(path, policies_, &config_, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                            &services_, cf::ProcessInfo("Finder"), nullptr, nullptr);
    const size_t logBefore = root_.logText().size();
    Result result;
    result.verdict = cf::scanFileByPath(context, config_);
    result.incomplete = context.incomplete;
    result.incompleteReason = context.incompleteReason;
    for (const auto& report : reports) result.found.push_back(report.text);
    result.log = root_.logText().substr(logBefore);
    return result;
  }

  qvp_test::TempRoot root_;
  // Made before anything that logs, so that the logger opens it.
  std::string log_ = root_.enableLog();
  qvp_test::StoreServices services_;
  cf::ScannerConfig config_{&services_};
  cf::PolicySet policies_;
};

struct SpooledDocument {
  const char* kind;
  const char* name;
  std::string bytes;
};

// A Word document made here is typed as a bare compound file at the top level, so
// the legacy Office reader is covered by its own filter's test.
std::vector<SpooledDocument> spooledDocuments() {
  const std::string line = std::string("Card ") + VISA + " on file.";
  return {
      {"RTF", "note.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 " + line + "\\par}"},
      {"PDF", "report.pdf", filter_test::onePagePdf(line)},
      {"RAR", "archive.rar", qvp_test::writeRarArchive(qvp_test::RarFormat::RAR5, {{"card.txt", line + "\n"}})},
  };
}

TEST_F(SpoolFailureScan, WithATemporaryFolderEachDocumentIsReadWhole) {
  const std::string folder = root_.path("/spool");
  qvp_test::makeDirectories(folder);
  qvp_test::EnvironmentSetting tmpdir("TMPDIR", folder.c_str());
  for (const SpooledDocument& document : spooledDocuments()) {
    SCOPED_TRACE(document.name);
    const Result result = scan(document.name, document.bytes);
    EXPECT_EQ(result.verdict, 1);
    EXPECT_EQ(result.found, std::vector<std::string>{VISA});
    EXPECT_FALSE(result.incomplete) << result.incompleteReason;
    EXPECT_EQ(result.log.find("left unread"), std::string::npos) << result.log;
  }
}

TEST_F(SpoolFailureScan, WithoutOneEachDocumentIsNamedAndTheScanCutShort) {
  qvp_test::EnvironmentSetting tmpdir("TMPDIR", nullptr);
  removeTemporaryFolders();
  for (const SpooledDocument& document : spooledDocuments()) {
    SCOPED_TRACE(document.name);
    const Result result = scan(document.name, document.bytes);
    EXPECT_EQ(result.verdict, 0);
    EXPECT_TRUE(result.found.empty());
    EXPECT_TRUE(result.incomplete);
    const std::string cause = std::string(document.kind) +
                              " document left unread: its temporary file could not be made, errno: 2";
    EXPECT_EQ(result.incompleteReason, cause);
    EXPECT_EQ(countOf(result.log, "ERROR  " + cause + ",No such file or directory ["), 1u) << result.log;
  }
}

TEST_F(SpoolFailureScan, ADocumentInsideAnotherIsNamedByItsItem) {
  qvp_test::makeDirectories(root_.path("/docs"));
  filter_test::writeFile(root_.path("/docs/report.pdf"), filter_test::onePagePdf(std::string("Card ") + VISA));
  ASSERT_TRUE(filter_test::shell(root_.dir(), "tar -cf bundle.tar docs/report.pdf"));
  const std::string tar = filter_test::readFile(root_.path("/bundle.tar"));
  qvp_test::EnvironmentSetting tmpdir("TMPDIR", nullptr);
  removeTemporaryFolders();
  const Result result = scan("bundle.tar", tar);
  EXPECT_TRUE(result.found.empty());
  EXPECT_TRUE(result.incomplete);
  EXPECT_EQ(result.incompleteReason,
            "docs/report.pdf: PDF document left unread: its temporary file could not be made, errno: 2");
  EXPECT_EQ(countOf(result.log,
                    "ERROR  PDF document 'docs/report.pdf' left unread: its temporary file could not be made, "
                    "errno: 2,No such file or directory ["),
            1u)
      << result.log;
}

}  // namespace

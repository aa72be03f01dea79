// Stored content documents in forms a hostile server or a damaged transfer
// gives that the mutator tables do not make: NUL references, and long values
// repeated in other surroundings, which the loader parses once (the repeated-values cut) and which must read exactly as
// the same document without the cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/RecordedThreat.h"
#include "dlp/cap/StoreServices.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/EncryptedFileWriter.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerConfig;
using qvp_test::PolicyDocument;
using qvp_test::soapItem;
using qvp_test::soapStrings;

const char SETTINGS_FOLDER[] = "/private/etc/qvp/";

class HostileDocument : public ::testing::Test {
 protected:
  void SetUp() override { qvp_test::prepareForPolicyLoads(root); }
  void TearDown() override {
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }
  std::string storedFile() const { return root.path(std::string(SETTINGS_FOLDER) + "reprovision.db"); }

  // Loads the reply `xml` into a configuration of its own; whether it loaded,
  // and what a scan of `text` finds under it ("word|action|policy" lines).
  std::pair<bool, std::string> loadAndScan(const std::string& xml, const std::string& text) {
    // Written unchecked: some of these texts are not XML that xmllint takes.
    EXPECT_TRUE(qvp::EncryptedFileWriter::writeFile(storedFile(), xml));
    ScannerConfig config(&services);
    const bool loaded = config.loadConfig(storedFile().c_str(), false, nullptr);
    std::vector<qvp_test::RecordedThreat> reports;
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    {
      cf::ScanContext context("", policies, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                              &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
      cf::scanBuffer(text.data(), text.size(), config, context);
    }
    std::vector<std::string> lines;
    for (const auto& report : reports) {
      lines.push_back(report.text + "|" + std::to_string(report.action) + "|" + report.policyName);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    std::string names;
    for (const auto& policy : policies) names += std::string(policy->getName()) + "(" + std::to_string(policy->getPolicyAction()) + "),";
    return {loaded, "policies " + names + "\n" + out};
  }

  qvp_test::TempRoot root;
  std::string logFile = root.enableLog();
  qvp_test::StoreServices services;
};

// A keyword holding a NUL reference: the keyword the server wrote is not the
// one scanned for.
TEST_F(HostileDocument, AKeywordHoldingANulReferenceIsRefusedOrFound) {
  const std::string xml = qvp_test::contentReply(PolicyDocument().policy(
      "Keywords", {{"kind", "0"},
                   {"policy-action", "block"},
                   {"content", soapItem("wordlist", "block")},
                   {"word-list", soapStrings({"confi&#0;dential"})}}));
  const auto loaded = loadAndScan(xml, std::string("This memo is confi") + std::string(1, 0) + "dential, confirmed.\n");
  EXPECT_TRUE(!loaded.first || loaded.second.find(std::string("confi\0dential|", 14)) != std::string::npos) << loaded.second;
}

// A long list repeated in other surroundings (another policy, a global list,
// a value inside another value, a copy with attributes on its value) reads as
// the same document in which no copy is byte for byte the same.
TEST_F(HostileDocument, RepeatedListsReadAsTheSameDocumentWithoutRepeats) {
  std::vector<std::string> words;
  for (int i = 0; i < 120; ++i) words.push_back("secretword" + std::to_string(i));
  std::string text;
  for (int i = 0; i < 120; i += 7) text += "the secretword" + std::to_string(i) + " is here.\n";
  text += "setup.exe\n";
  const std::string list = soapStrings(words);
  // Blanks between the entries of a list are passed by: the copy reads the
  // same and is no longer byte for byte the original.
  const auto distinct = [&list](int n) { return list + std::string(static_cast<size_t>(n), ' '); };
  const auto document = [&](const std::function<std::string(int)>& listFor) {
    return qvp_test::contentReply(
        PolicyDocument()
            .policy("P1", {{"kind", "0"},
                           {"policy-action", "block"},
                           {"content", soapItem("wordlist", "block")},
                           {"word-list", listFor(1)}})
            .policy("P2", {{"kind", "0"},
                           {"policy-action", "report"},
                           {"content", soapItem("wordlist", "report")},
                           {"word-list", listFor(2)}})
            .policy("P3", {{"kind", "1"},
                           {"policy-action", "report"},
                           {"content", soapItem("wordlist", "report")},
                           {"word-list", listFor(3)}})
            .global("cap_blocked_files", listFor(4)));
  };
  const auto withCut = loadAndScan(document([&list](int) { return list; }), text);
  const auto withoutCut = loadAndScan(document(distinct), text);
  EXPECT_EQ(withCut.first, withoutCut.first);
  EXPECT_EQ(withCut.second, withoutCut.second);
  EXPECT_NE(withCut.second.find("secretword0|"), std::string::npos) << withCut.second;
}

// A copy whose original is damaged is damaged too; a damaged copy whose
// original is not is no copy. Either way the document does not load.
TEST_F(HostileDocument, ADamagedRepeatIsRefusedWherever) {
  std::vector<std::string> words;
  for (int i = 0; i < 120; ++i) words.push_back("secretword" + std::to_string(i));
  const std::string list = soapStrings(words);
  const std::string damagedList = list + "<item><!--x-->w</item>";
  for (const bool damagedFirst : {true, false}) {
    SCOPED_TRACE(damagedFirst ? "the first copy damaged" : "the second copy damaged");
    const std::string xml = qvp_test::contentReply(
        PolicyDocument()
            .policy("P1", {{"kind", "0"},
                           {"policy-action", "block"},
                           {"content", soapItem("wordlist", "block")},
                           {"word-list", damagedFirst ? damagedList : list}})
            .policy("P2", {{"kind", "0"},
                           {"policy-action", "block"},
                           {"content", soapItem("wordlist", "block")},
                           {"word-list", damagedFirst ? list : damagedList}})
            .policy("P3", {{"kind", "0"},
                           {"policy-action", "block"},
                           {"content", soapItem("wordlist", "block")},
                           {"word-list", damagedList}}));
    EXPECT_FALSE(loadAndScan(xml, "secretword1\n").first);
  }
}

}  // namespace

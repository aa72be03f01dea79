#include "src/dlp/cap/TextWindows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/PolicyDocumentFixture.h"

namespace {

using cf::ScannerPolicy;

bool isWhiteSpace(char byte) {
  return byte == ' ' || byte == '\n' || byte == '\t' || byte == '\r' || byte == '\v' || byte == '\f';
}

// Every window of `text`, in order.
std::vector<cf::TextWindow> allWindows(const std::string& text, const cf::TextWindowing& windowing) {
  const cf::TextWindows windows(text.data(), text.size(), windowing);
  std::vector<cf::TextWindow> all;
  for (std::size_t owned = 0; owned < text.size();) {
    all.push_back(windows.windowFrom(owned));
    owned = all.back().ownedEnd;
    if (all.size() > text.size()) break;
  }
  return all;
}

std::string wordsWithSpaces(std::size_t length) {
  std::string text;
  std::mt19937 random(5);
  while (text.size() < length) {
    text.append(1 + random() % 12, 'w');
    text += "\n \t"[random() % 3];
  }
  text.resize(length);
  return text;
}

TEST(TextWindows, OwnedStretchesCoverTheBufferOnceAndEdgesFollowWhiteSpace) {
  const std::string text = wordsWithSpaces(50000);
  for (const std::size_t owned : {100u, 1000u, 7000u}) {
    SCOPED_TRACE(owned);
    const cf::TextWindowing windowing{owned, 300};
    ASSERT_FALSE(cf::TextWindows(text.data(), text.size(), windowing).single());
    const std::vector<cf::TextWindow> windows = allWindows(text, windowing);
    ASSERT_GT(windows.size(), 2u);
    std::size_t expectedBegin = 0;
    for (const cf::TextWindow& window : windows) {
      EXPECT_EQ(expectedBegin, window.ownedBegin);
      EXPECT_GT(window.ownedEnd, window.ownedBegin);
      expectedBegin = window.ownedEnd;
      // Room for what a finding at either end of the owned stretch spans.
      EXPECT_TRUE(window.begin == 0 || window.begin + windowing.margin <= window.ownedBegin);
      EXPECT_TRUE(window.end == text.size() || window.end >= window.ownedEnd + windowing.margin);
      for (const std::size_t edge : {window.begin, window.end, window.ownedEnd}) {
        EXPECT_TRUE(edge == 0 || edge == text.size() || isWhiteSpace(text[edge - 1])) << edge;
      }
    }
    EXPECT_EQ(text.size(), expectedBegin);
  }
}

TEST(TextWindows, ShortBufferOrNoWindowSizeIsSearchedWhole) {
  const std::string text = wordsWithSpaces(5000);
  EXPECT_TRUE(cf::TextWindows(text.data(), text.size(), cf::TextWindowing{}).single());
  EXPECT_TRUE(cf::TextWindows(text.data(), text.size(), cf::TextWindowing{2500, 100}).single());
  EXPECT_FALSE(cf::TextWindows(text.data(), text.size(), cf::TextWindowing{1000, 100}).single());
}

TEST(TextWindows, TextWithoutWhiteSpaceIsOneWindow) {
  const std::string text(20000, 'x');
  const std::vector<cf::TextWindow> windows = allWindows(text, cf::TextWindowing{1000, 100});
  ASSERT_EQ(1u, windows.size());
  EXPECT_EQ(0u, windows[0].begin);
  EXPECT_EQ(text.size(), windows[0].end);
  EXPECT_EQ(text.size(), windows[0].ownedEnd);
}

// What the threat callback received for one report, with where its match starts
// when that lies in the scanned buffer (a keyword's finding lies in the
// lower-cased copy the search made).
struct Report {
  cf::ThreatType type;
  std::string typeName;
  std::string text;
  std::string ruleName;
  ActionType action;
  std::string policyName;
  unsigned long long count;
  long long offsetInBuffer;

  bool operator==(const Report& other) const {
    return type == other.type && typeName == other.typeName && text == other.text && ruleName == other.ruleName &&
           action == other.action && policyName == other.policyName && count == other.count &&
           offsetInBuffer == other.offsetInBuffer;
  }
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << report.typeName << " '" << report.text << "' " << report.policyName << " at "
             << report.offsetInBuffer;
}

struct Recording {
  const std::string* scanned = nullptr;
  std::vector<Report> reports;
};

bool record(cf::ScanContext&, cf::ThreatType type, const char* typeName, const char* text, unsigned long length,
            const char* ruleName, ActionType action, const char* policyName, void* userData, bool,
            unsigned long long count, const cf::ThreatLocation& location, const contextual::MatchInfo&) {
  auto* recording = static_cast<Recording*>(userData);
  const auto* start = reinterpret_cast<const unsigned char*>(recording->scanned->data());
  long long offset = -1;
  if (location.bufferStart == start) offset = location.matchStart - start;
  recording->reports.push_back(
      {type, typeName, std::string(text, length), ruleName, action, policyName, count, offset});
  return true;
}

const char* const KEYWORDS[] = {"budget",         "salary review", "Project Falcon", "straße",
                                "ΟΔΥΣΣΕΥΣ",       "İstanbul",      "confidential",   "payroll",
                                "merger plan",    "acct#4411",     "de",             "x"};

// Text that plants keywords, cards, IBANs, e-mail addresses, SSNs and words
// that only contain a keyword every few dozen bytes, with white space and
// punctuation of varying length between them, so that some cross the edge of
// every window of any size.
std::string plantedText(std::size_t length, unsigned seed) {
  static const char* const PLANTED[] = {
      "budget",        "Salary Review",  "PROJECT FALCON", "Straße",         "ΟΔΥΣΣΕΥΣ",
      "İstanbul",      "confidential",   "payrolls",       "merger  plan",   "acct#4411",
      "4111 1111 1111 1111", "4012888888881881", "5555-5555-5555-4444", "DE89 3704 0044 0532 0130 00",
      "GB82 WEST 1234 5698 7654 32",       "ann.lee@example.com", "536-22-8764", "INV-2024-004211",
      "SSN 536-22-8764",
      "the",           "of the",         "delta",          "x",              "budgetary",
  };
  static const char* const BETWEEN[] = {" ", "  ", "\n", ", ", ". ", "\t", " - ", "\n\n", "", "("};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < length) {
    text += PLANTED[random() % (sizeof(PLANTED) / sizeof(PLANTED[0]))];
    text += BETWEEN[random() % (sizeof(BETWEEN) / sizeof(BETWEEN[0]))];
    if (random() % 4 == 0) text += " words in between ";
  }
  text.resize(length);
  return text;
}

std::shared_ptr<ScannerPolicy> plantedPolicy(const char* name, cf::ConfigActionType action, int threshold,
                                             bool wholeWords) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(action);
  policy->setThreatThreshold(threshold, false);
  policy->setScanCc(action == cf::CONFIG_ACTION_REPORT ? ScannerPolicy::CC_ALL | (ScannerPolicy::CC_ALL << 1)
                                                       : ScannerPolicy::CC_ALL);
  policy->setWordListWholeWordsOnly(wholeWords);
  const char* actionText = action == cf::CONFIG_ACTION_REPORT ? "report" : "block";
  policy->applyContentActions([actionText](const char* contentKey, const char* entryKey) -> const char* {
    const std::string key = contentKey;
    if (entryKey == nullptr && (key == "wordlist" || key == "bank-account" || key == "e-mail" || key == "regex")) {
      return actionText;
    }
    if (entryKey != nullptr && key == "ssn" && std::string(entryKey) == "us") return actionText;
    return nullptr;
  });
  return policy;
}

// One configuration, scanned with windows of the given size (0: the whole
// buffer in one search).
class WindowedScan {
 public:
  explicit WindowedScan(std::vector<std::shared_ptr<ScannerPolicy>> policies, const char* rulePack = "")
      : config_(nullptr) {
    std::string wordList;
    for (const char* keyword : KEYWORDS) wordList += std::string(keyword) + "\n";
    std::vector<cf::ScannerConfig::InstalledPolicy> installed;
    for (const auto& policy : policies) {
      installed.push_back({policy, wordList});
      policies_.push_back(policy);
    }
    config_.installPolicies(installed);
    // Into the load the install put in force, which starts without them.
    const cf::ScannerConfig::LoadBeingBuilt filling(config_);
    EXPECT_TRUE(filling.rulePack().parseRule(rulePack));
    for (const auto& policy : policies) {
      filling.regularExpressions().setRegExpContainer({{R"(\bINV-\d{4}-\d{6}\b)", "Invoice number"}}, policy);
    }
  }

  // The reports of one scan of `text`, and its answer.
  std::pair<bool, std::vector<Report>> scan(const std::string& text, std::size_t window) {
    config_.setKeywordSearchWindow(window);
    Recording recording;
    recording.scanned = &text;
    cf::ScanContext context("windows", policies_, &config_, cf::FILE_OPERATION_TRANSFER, record, &recording, nullptr,
                            cf::ProcessInfo("Finder"), nullptr, nullptr);
    const bool blocked = cf::scanBuffer(text.data(), text.size(), config_, context);
    return {blocked, recording.reports};
  }

 private:
  qvp_test::TempRoot root_;
  cf::PolicySet policies_;
  cf::ScannerConfig config_;
};

const std::size_t WINDOW_SIZES[] = {257, 1000, 4099};

void expectSameAsWholeBuffer(WindowedScan& scan, const std::string& text, std::size_t minimumReports) {
  const auto whole = scan.scan(text, 0);
  ASSERT_GE(whole.second.size(), minimumReports);
  for (const std::size_t window : WINDOW_SIZES) {
    SCOPED_TRACE("window " + std::to_string(window));
    const auto windowed = scan.scan(text, window);
    EXPECT_EQ(whole.first, windowed.first);
    ASSERT_EQ(whole.second.size(), windowed.second.size());
    for (std::size_t i = 0; i < whole.second.size(); ++i) EXPECT_EQ(whole.second[i], windowed.second[i]) << i;
  }
}

struct PolicyCase {
  const char* name;
  cf::ConfigActionType action;
  int threshold;
  bool wholeWords;
  std::size_t minimumReports;
};

TEST(WindowedScan, FindsWhatOneWholeBufferSearchFindsInTheSameOrder) {
  const PolicyCase CASES[] = {
      {"report every finding, whole words", cf::CONFIG_ACTION_REPORT, 1, true, 1000},
      {"report every finding, parts of words too", cf::CONFIG_ACTION_REPORT, 1, false, 1000},
      {"report from the fifth finding", cf::CONFIG_ACTION_REPORT, 5, true, 500},
      {"block at the first finding", cf::CONFIG_ACTION_BLOCK, 1, true, 1},
  };
  for (const PolicyCase& policyCase : CASES) {
    SCOPED_TRACE(policyCase.name);
    WindowedScan scan({plantedPolicy("Planted", policyCase.action, policyCase.threshold, policyCase.wholeWords)});
    for (const unsigned seed : {1u, 2u}) {
      SCOPED_TRACE(seed);
      expectSameAsWholeBuffer(scan, plantedText(60000, seed), policyCase.minimumReports);
    }
  }
}

void eraseAll(std::string& text, const std::string& erased) {
  for (std::size_t at = text.find(erased); at != std::string::npos; at = text.find(erased, at)) {
    text.replace(at, erased.size(), erased.size(), ' ');
  }
}

TEST(WindowedScan, BlockFarIntoTheBufferEndsTheSearchWhereOneSearchEndsIt) {
  // Everything is reported until an IBAN, found by the keyword stage many windows
  // into the buffer, blocks.
  auto blocking = std::make_shared<ScannerPolicy>("Blocking");
  blocking->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
  blocking->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && std::string(contentKey) == "bank-account" ? "block" : nullptr;
  });
  // The first policy whose threshold a finding reaches decides what is done.
  WindowedScan scan({blocking, plantedPolicy("Reporting", cf::CONFIG_ACTION_REPORT, 1, true)});
  std::string text = plantedText(60000, 5);
  eraseAll(text, "DE89 3704 0044 0532 0130 00");
  eraseAll(text, "GB82 WEST 1234 5698 7654 32");
  const std::string iban = " DE89 3704 0044 0532 0130 00 ";
  text.replace(45000, iban.size(), iban);
  expectSameAsWholeBuffer(scan, text, 500);
  const auto windowed = scan.scan(text, 1000);
  EXPECT_TRUE(windowed.first);
  ASSERT_FALSE(windowed.second.empty());
  EXPECT_EQ("Blocking", windowed.second.back().policyName);
}

TEST(WindowedScan, FindingsConfirmedByContextAreTheSame) {
  // Only an SSN with its label close by is confirmed.
  WindowedScan scan({plantedPolicy("Planted", cf::CONFIG_ACTION_REPORT, 1, true)}, qvp_test::SSN_NEEDS_ITS_LABEL);
  const std::string text = plantedText(60000, 4);
  expectSameAsWholeBuffer(scan, text, 1000);
  std::size_t ssns = 0;
  for (const Report& report : scan.scan(text, 1000).second) {
    if (report.typeName == "ssn/us") ++ssns;
  }
  EXPECT_GT(ssns, 0u);
}

}  // namespace

// Hits on policy word lists, dictionary words and the HIPAA lists: whole words,
// letter case, the dictionaries named in the finding, and which policy decides.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KeywordScanSupport.h"
#include "src/dlp/cap/detect/KeywordMatchCallbacks.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "support/ChildProcess.h"
#include "support/GuardedBuffer.h"

namespace {

using qvp_test::KeywordReport;
using qvp_test::KeywordScan;
using qvp_test::KeywordSearch;

// The word-list action is only ever read from a policy document.
void setUseWordList(cf::ScannerPolicy& policy, const char* action) {
  policy.applyContentActions([action](const char* contentKey, const char* entryKey) -> const char* {
    return std::strcmp(contentKey, "wordlist") == 0 && entryKey == nullptr ? action : nullptr;
  });
}

std::shared_ptr<cf::ScannerPolicy> wordListPolicy(KeywordScan& scan, const char* name, bool wholeWordsOnly = false,
                                                  bool caseSensitive = false,
                                                  cf::ConfigActionType action = cf::CONFIG_ACTION_REPORT) {
  auto policy = scan.addPolicy(name, action);
  setUseWordList(*policy, action == cf::CONFIG_ACTION_BLOCK ? "block" : "report");
  policy->setWordListWholeWordsOnly(wholeWordsOnly);
  policy->setWordListIsCaseSensitive(caseSensitive);
  return policy;
}

// `text` lower-cased by ICU's full case mapping, the reference for what the
// keyword list makes of non-ASCII text.
std::string icuLower(const std::string& text) {
  const qvp_test::RunResult lowered =
      qvp_test::runToEnd("/bin/sh", {"-c", "printf '%s' \"$1\" | /usr/bin/uconv -x Lower", "sh", text});
  EXPECT_EQ(0, lowered.exitCode) << "uconv failed on " << text;
  return lowered.output;
}

std::vector<KeywordReport> reportsOfType(const KeywordSearch& search, cf::ThreatType type) {
  std::vector<KeywordReport> found;
  for (const KeywordReport& report : search.reports) {
    if (report.type == type) found.push_back(report);
  }
  return found;
}

TEST(WordMatches, WholeWordsEndAtWhiteSpaceOrTagBrackets) {
  const struct {
    const char* buffer;
    bool wholeWordsOnly;
    bool found;
    std::size_t offset;
  } cases[] = {
      {"invoices due", true, false, 0},
      {"pay the invoice, now", true, false, 0},
      {"pay the invoice. now", true, false, 0},
      {"(invoice)", true, false, 0},
      {"xinvoice due", true, false, 0},
      {"the invoice\n", true, true, 4},
      {"the\tinvoice\rdue", true, true, 4},
      {"b>invoice<", true, true, 2},
      {"<b>invoice</b>", true, true, 3},
      {"invoice due", true, true, 0},
      {"the invoice", true, true, 4},
      {"invoice", true, true, 0},
      {"invoices due", false, true, 0},
      {"pay the invoice, now", false, true, 8},
      {"xinvoice", false, true, 1},
  };
  for (const auto& c : cases) {
    KeywordScan scan;
    auto policy = wordListPolicy(scan, "Billing", c.wholeWordsOnly);
    ASSERT_EQ(1, scan.load(policy, "invoice\n"));
    const KeywordSearch search = scan.search(c.buffer);
    ASSERT_EQ(c.found ? 1u : 0u, search.reports.size()) << c.buffer;
    if (!c.found) continue;
    const KeywordReport& report = search.reports[0];
    EXPECT_EQ(cf::THREAT_WORD, report.type);
    EXPECT_EQ("word", report.typeName);
    EXPECT_EQ("", report.ruleName);
    EXPECT_EQ("invoice", report.text) << c.buffer;
    EXPECT_EQ(c.offset, report.matchOffset) << c.buffer;
    EXPECT_EQ(std::strlen(c.buffer), report.bufferLength);
  }
}

TEST(WordMatches, CaseSensitiveWordsMatchTheSpellingFirstAdded) {
  const struct {
    const char* buffer;
    const char* reported;  // null: dropped
  } cases[] = {
      {"pay this INVOICE", nullptr},
      {"pay this invoice", nullptr},
      {"pay this InVoice", nullptr},
      {"pay this Invoice", "Invoice"},
  };
  for (const auto& c : cases) {
    KeywordScan scan;
    auto policy = wordListPolicy(scan, "Billing", false, true);
    scan.load(policy, "Invoice\nINVOICE\n");
    const KeywordSearch search = scan.search(c.buffer);
    if (c.reported == nullptr) {
      EXPECT_TRUE(search.reports.empty()) << c.buffer;
      EXPECT_TRUE(scan.logged(std::string("DEBUG  discard matched word: 'invoice', original: ") + (c.buffer + 9) +
                              ", because: case sensitive"))
          << scan.log();
    } else {
      ASSERT_EQ(1u, search.reports.size()) << c.buffer;
      EXPECT_EQ(c.reported, search.reports[0].text);
      EXPECT_EQ(9u, search.reports[0].matchOffset);
      EXPECT_FALSE(scan.logged("discard matched word")) << scan.log();
    }
  }
}

TEST(WordMatches, WithoutCaseSensitivityTheBufferBytesAreReported) {
  KeywordScan scan;
  auto policy = wordListPolicy(scan, "Billing");
  scan.load(policy, "Invoice\n");
  const KeywordSearch search = scan.search("INVOICE, invoice and InVoIcE");
  ASSERT_EQ(3u, search.reports.size());
  EXPECT_EQ("INVOICE", search.reports[0].text);
  EXPECT_EQ("invoice", search.reports[1].text);
  EXPECT_EQ("InVoIcE", search.reports[2].text);
  EXPECT_EQ(21u, search.reports[2].matchOffset);
}

// Words in scripts whose capitals and small letters have the same UTF-8 length:
// the lower-cased buffer lines up with the buffer, so the buffer's bytes are
// reported and letter case can be compared.
TEST(WordMatches, NonAsciiWordsAreFoundInCapitals) {
  const struct {
    const char* word;
    const char* capitals;
  } cases[] = {
      {"Счёт", "СЧЁТ"},
      {"Τιμολόγιο", "ΤΙΜΟΛΌΓΙΟ"},
  };
  for (const auto& c : cases) {
    const std::string key = icuLower(c.word);
    const std::string prefix = "due: ";
    const std::string buffer = prefix + c.capitals + " today";
    ASSERT_EQ(icuLower(buffer).size(), buffer.size()) << c.word;

    KeywordScan scan;
    auto policy = wordListPolicy(scan, "Billing", true);
    scan.load(policy, std::string(c.word) + "\n", cf::WORD_CATEGORY_DICTIONARY, "Finance");
    ASSERT_EQ(1u, scan.list.words().size());
    EXPECT_EQ(key, (*scan.list.words().begin())->key);
    EXPECT_EQ(c.word, (*scan.list.words().begin())->word());

    const KeywordSearch search = scan.search(buffer);
    ASSERT_EQ(1u, search.reports.size()) << c.word;
    EXPECT_EQ(c.capitals, search.reports[0].text);
    EXPECT_EQ("word/Finance", search.reports[0].typeName);
    EXPECT_EQ(prefix.size(), search.reports[0].matchOffset);

    KeywordScan caseSensitive;
    auto strict = wordListPolicy(caseSensitive, "Strict", true, true);
    caseSensitive.load(strict, std::string(c.word) + "\n", cf::WORD_CATEGORY_DICTIONARY, "Finance");
    EXPECT_TRUE(caseSensitive.search(buffer).reports.empty()) << c.word;
    EXPECT_TRUE(caseSensitive.logged("discard matched word: '" + key + "', original: " + c.capitals +
                                     ", because: case sensitive"))
        << caseSensitive.log();
    EXPECT_EQ(1u, caseSensitive.search(prefix + c.word + " today").reports.size()) << c.word;
  }
}

// "İ" (U+0130, two bytes) lower-cases to "i̇" (three bytes): the positions of the
// lower-cased buffer no longer fit the buffer, so nothing is read from it and
// the lower-cased key is reported, even where letter case would have dropped it.
TEST(WordMatches, WhenLowerCasingChangesTheLengthTheKeyIsReportedUnchecked) {
  const std::string buffer = "\xC4\xB0stanbul ΤΙΜΟΛΌΓΙΟ INVOICE";
  const std::string lowered = icuLower(buffer);
  ASSERT_NE(lowered.size(), buffer.size());
  const std::string greekKey = icuLower("Τιμολόγιο");

  KeywordScan scan;
  auto policy = wordListPolicy(scan, "Billing", true, true);
  scan.load(policy, "Invoice\nΤιμολόγιο\n");
  const KeywordSearch search = scan.search(buffer);
  ASSERT_EQ(2u, search.reports.size());
  EXPECT_EQ(greekKey, search.reports[0].text);
  EXPECT_EQ(lowered.find(greekKey), search.reports[0].matchOffset);
  EXPECT_EQ("invoice", search.reports[1].text);
  EXPECT_EQ(lowered.find("invoice"), search.reports[1].matchOffset);
  EXPECT_EQ(lowered.size(), search.reports[1].bufferLength);
  EXPECT_FALSE(scan.logged("discard matched word")) << scan.log();
  EXPECT_FALSE(scan.logged("Unexpected lowercase string length mismatch")) << scan.log();
}

// 'İ' grows by one byte and 'ẞ' shrinks by one, so the total lengths agree while
// every offset between them is one byte off: the source is not read there either.
TEST(WordMatches, OffsetsShiftedBetweenGrowingAndShrinkingCapitalsAreNotReadFromTheSource) {
  const std::string buffer = "\xC4\xB0 INVOICE \xE1\xBA\x9E";
  ASSERT_EQ(icuLower(buffer).size(), buffer.size());

  KeywordScan scan;
  auto policy = wordListPolicy(scan, "Billing", true, true);
  scan.load(policy, "INVOICE\n");
  const KeywordSearch search = scan.search(buffer);
  ASSERT_EQ(1u, search.reports.size()) << scan.log();
  EXPECT_EQ("invoice", search.reports[0].text);
  EXPECT_FALSE(scan.logged("discard matched word")) << scan.log();
}

TEST(WordMatches, TheFindingNamesEveryDictionaryOfTheWord) {
  const struct {
    std::vector<std::pair<cf::WordCategory, const char*>> loads;
    const char* typeName;
    std::vector<const char*> logged;
  } cases[] = {
      {{{cf::WORD_CATEGORY_WORD_LIST, ""}}, "word", {}},
      {{{cf::WORD_CATEGORY_DICTIONARY, "Finance"}}, "word/Finance", {"Finance"}},
      {{{cf::WORD_CATEGORY_DICTIONARY, "Finance"}, {cf::WORD_CATEGORY_WORD_LIST, ""},
        {cf::WORD_CATEGORY_DICTIONARY, "HR"}},
       "word/Finance/HR",
       {"Finance", "HR"}},
      {{{cf::WORD_CATEGORY_WORD_LIST, ""}, {cf::WORD_CATEGORY_DICTIONARY, "HR"},
        {cf::WORD_CATEGORY_DICTIONARY, "Finance"}, {cf::WORD_CATEGORY_WORD_LIST, ""}},
       "word/HR/Finance",
       {"HR", "Finance"}},
  };
  for (const auto& c : cases) {
    KeywordScan scan;
    auto policy = wordListPolicy(scan, "Office");
    for (const auto& load : c.loads) ASSERT_EQ(1, scan.load(policy, "salary\n", load.first, load.second));
    const KeywordSearch search = scan.search("the salary list");
    ASSERT_EQ(1u, search.reports.size()) << c.typeName;
    EXPECT_EQ(c.typeName, search.reports[0].typeName);
    EXPECT_EQ(cf::THREAT_WORD, search.reports[0].type);
    for (const char* name : c.logged) {
      EXPECT_TRUE(scan.logged(std::string("DEBUG  The word was found in dictionary: '") + name + "'")) << scan.log();
    }
    if (c.logged.empty()) {
      EXPECT_FALSE(scan.logged("The word was found in dictionary")) << scan.log();
    }
  }
}

TEST(WordMatches, HipaaListsReportTheKeyUnderTheirRule) {
  const struct {
    cf::WordCategory list;
    cf::ThreatType type;
    const char* rule;
  } cases[] = {
      {cf::WORD_CATEGORY_HIPAA_DRUGS, cf::THREAT_HIPAA_DRUGS, "hipaa-drugs"},
      {cf::WORD_CATEGORY_HIPAA_DISEASES, cf::THREAT_HIPAA_DISEASES, "hipaa-diseases"},
      {cf::WORD_CATEGORY_HIPAA_COMPANIES, cf::THREAT_HIPAA_COMPANIES, "hipaa-companies"},
  };
  for (const auto& c : cases) {
    KeywordScan scan;
    // Letter case never matters for the HIPAA lists.
    auto policy = wordListPolicy(scan, "Health", false, true);
    ASSERT_EQ(1, scan.load(policy, "Aspirin\n", c.list));
    const KeywordSearch search = scan.search("took ASPIRIN daily");
    ASSERT_EQ(1u, search.reports.size()) << c.rule;
    EXPECT_EQ(c.type, search.reports[0].type);
    EXPECT_EQ("word", search.reports[0].typeName);
    EXPECT_EQ(c.rule, search.reports[0].ruleName);
    EXPECT_EQ("aspirin", search.reports[0].text);
    EXPECT_EQ(5u, search.reports[0].matchOffset);
  }
}

TEST(WordMatches, HipaaListsKeepToWholeWords) {
  KeywordScan scan;
  auto policy = wordListPolicy(scan, "Health", true);
  scan.load(policy, "aspirin\n", cf::WORD_CATEGORY_HIPAA_DRUGS);
  EXPECT_TRUE(scan.search("two aspirins, one aspirin-free").reports.empty());
  EXPECT_EQ(1u, scan.search("<td>aspirin</td>").reports.size());
  EXPECT_EQ(1u, scan.search("aspirin").reports.size());
}

TEST(WordMatches, AWordInAHipaaListAndAWordListIsReportedTwice) {
  KeywordScan scan;
  auto policy = wordListPolicy(scan, "Health");
  scan.load(policy, "Aspirin\n", cf::WORD_CATEGORY_HIPAA_DRUGS);
  scan.load(policy, "aspirin\n", cf::WORD_CATEGORY_WORD_LIST);
  const KeywordSearch search = scan.search("ASPIRIN");
  ASSERT_EQ(2u, search.reports.size());
  const std::vector<KeywordReport> words = reportsOfType(search, cf::THREAT_WORD);
  const std::vector<KeywordReport> drugs = reportsOfType(search, cf::THREAT_HIPAA_DRUGS);
  ASSERT_EQ(1u, words.size());
  ASSERT_EQ(1u, drugs.size());
  EXPECT_EQ("ASPIRIN", words[0].text);
  EXPECT_EQ("", words[0].ruleName);
  EXPECT_EQ("aspirin", drugs[0].text);
  EXPECT_EQ("hipaa-drugs", drugs[0].ruleName);
}

// Both checks select the policies whose word-list action is not ignore: policy
// loading gives the HIPAA lists the word-list action.
TEST(WordMatches, OnlyPoliciesUsingTheWordListAreTold) {
  for (const cf::WordCategory list : {cf::WORD_CATEGORY_WORD_LIST, cf::WORD_CATEGORY_DICTIONARY,
                                      cf::WORD_CATEGORY_HIPAA_DRUGS, cf::WORD_CATEGORY_HIPAA_COMPANIES}) {
    KeywordScan scan;
    auto ignoring = scan.addPolicy("Ignoring");
    auto wanting = wordListPolicy(scan, "Using");
    auto notInScan = std::make_shared<cf::ScannerPolicy>("Elsewhere");
    setUseWordList(*notInScan, "report");
    for (const auto& policy : {ignoring, wanting, notInScan}) {
      std::istringstream lines("aspirin\n");
      scan.list.load(lines, policy, list, "");
    }
    const KeywordSearch search = scan.search("aspirin");
    ASSERT_EQ(1u, search.reports.size()) << list;
    EXPECT_EQ("Using", search.reports[0].policyName);

    KeywordScan none;
    auto alone = none.addPolicy("Ignoring");
    none.load(alone, "aspirin\n", list);
    EXPECT_TRUE(none.search("aspirin").reports.empty()) << list;
  }
}

// The first policy of the word's policies that uses the word list decides whole
// words and letter case for every policy told.
TEST(WordMatches, TheFirstActivePolicyDecidesForAll) {
  const struct {
    bool firstWholeWords, firstCaseSensitive, secondWholeWords, secondCaseSensitive;
    const char* buffer;
    bool found;
  } cases[] = {
      {false, false, true, false, "invoices", true},
      {true, false, false, false, "invoices", false},
      {false, false, false, true, "INVOICE", true},
      {false, true, false, false, "INVOICE", false},
  };
  for (const auto& c : cases) {
    for (const cf::WordCategory list : {cf::WORD_CATEGORY_WORD_LIST, cf::WORD_CATEGORY_HIPAA_DRUGS}) {
      if (list == cf::WORD_CATEGORY_HIPAA_DRUGS && (c.firstCaseSensitive || c.secondCaseSensitive)) continue;
      KeywordScan scan;
      // Added the word first, but does not use the word list: it decides nothing.
      auto ignoring = scan.addPolicy("Ignoring");
      ignoring->setWordListWholeWordsOnly(!c.firstWholeWords);
      ignoring->setWordListIsCaseSensitive(!c.firstCaseSensitive);
      auto first = wordListPolicy(scan, "First", c.firstWholeWords, c.firstCaseSensitive);
      auto second = wordListPolicy(scan, "Second", c.secondWholeWords, c.secondCaseSensitive);
      scan.load(ignoring, "invoice\n", list);
      scan.load(first, "invoice\n", list);
      scan.load(second, "invoice\n", list);
      // The first policy to reach its threshold acts; with the first one's raised,
      // the report shows that the second was told too.
      first->setThreatThreshold(2, false);
      const KeywordSearch search = scan.search(c.buffer);
      ASSERT_EQ(c.found ? 1u : 0u, search.reports.size()) << c.buffer << " list " << list;
      if (!c.found) continue;
      EXPECT_EQ("Second", search.reports[0].policyName);
    }
  }
}

TEST(WordMatches, ABlockEndsTheSearch) {
  for (const cf::WordCategory list : {cf::WORD_CATEGORY_WORD_LIST, cf::WORD_CATEGORY_HIPAA_DISEASES}) {
    KeywordScan scan;
    auto policy = wordListPolicy(scan, "Blocking", false, false, cf::CONFIG_ACTION_BLOCK);
    scan.load(policy, "measles\n", list);
    const KeywordSearch search = scan.search("measles and measles");
    EXPECT_EQ(1, search.result) << list;
    EXPECT_EQ(1u, search.reports.size()) << list;
  }
}

// A scan that is to stop after its threshold ends the search at the next word
// report; a HIPAA report leaves the search going.
TEST(WordMatches, OnlyWordReportsEndAStoppingScan) {
  const struct {
    cf::WordCategory list;
    std::size_t reports;
  } cases[] = {
      {cf::WORD_CATEGORY_WORD_LIST, 1},
      {cf::WORD_CATEGORY_DICTIONARY, 1},
      {cf::WORD_CATEGORY_HIPAA_DRUGS, 2},
  };
  for (const auto& c : cases) {
    KeywordScan scan;
    auto policy = wordListPolicy(scan, "Reporting");
    scan.load(policy, "measles\n", c.list);
    const KeywordSearch search = scan.search("measles and measles", true);
    EXPECT_EQ(0, search.result) << c.list;
    EXPECT_TRUE(search.stopped) << c.list;
    EXPECT_EQ(c.reports, search.reports.size()) << c.list;
  }
}

// Hits that end the buffer, checked on buffers whose last byte ends a readable
// page: reading one byte past either the lower-cased text or the source faults.
std::vector<std::string> reportedTexts(const KeywordSearch& search) {
  std::vector<std::string> texts;
  for (const auto& report : search.reports) texts.push_back(report.text);
  return texts;
}

TEST(WordAtTheEnd, WordListWords) {
  KeywordScan scan;
  auto policy = wordListPolicy(scan, "Billing", true, true);
  scan.list.addWord("Invoice", cf::KEYWORD_CATEGORY_WORD, policy, "Finance");
  const auto check = [&](const std::string& source, const std::string& lowered) {
    return reportedTexts(
        scan.callAt(cf::dictionaryWordCb, cf::KEYWORD_CATEGORY_WORD, "invoice", source, lowered, lowered.size()));
  };
  EXPECT_EQ(std::vector<std::string>{"Invoice"}, check("the Invoice", "the invoice"));
  EXPECT_EQ(std::vector<std::string>{"Invoice"}, check("Invoice", "invoice"));
  EXPECT_TRUE(check("the INVOICE", "the invoice").empty());
  EXPECT_TRUE(check("theInvoice", "theinvoice").empty());
  // The source is shorter than the lower-cased text: it is not read at all.
  EXPECT_EQ(std::vector<std::string>{"invoice"}, check("\xC4\xB0 INVOICE", "i\xCC\x87 invoice"));
  EXPECT_EQ(std::vector<std::string>{"invoice"}, check("\xC4\xB0 IN", "i\xCC\x87 invoice"));
}

TEST(WordAtTheEnd, HipaaWords) {
  KeywordScan scan;
  auto policy = wordListPolicy(scan, "Billing", true, true);
  scan.list.addWord("Aspirin", cf::KEYWORD_CATEGORY_HIPAA_DRUGS, policy, "");
  const auto check = [&](const std::string& source, const std::string& lowered) {
    return scan.callAt(cf::hipaaCb, cf::KEYWORD_CATEGORY_HIPAA_DRUGS, "aspirin", source, lowered, lowered.size());
  };
  const KeywordSearch found = check("took ASPIRIN", "took aspirin");
  EXPECT_EQ(std::vector<std::string>{"aspirin"}, reportedTexts(found));
  EXPECT_FALSE(found.ended);
  EXPECT_TRUE(reportedTexts(check("tookaspirin", "tookaspirin")).empty());
  EXPECT_EQ(std::vector<std::string>{"aspirin"}, reportedTexts(check("\xC4\xB0 ASPIRIN", "i\xCC\x87 aspirin")));
}

}  // namespace

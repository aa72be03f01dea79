// A stored policy document, loaded as the agent loads it, drives the scans of
// buffers and files; replacing and reloading it changes what they find, also
// while loads, reloads and password switches run at the same time.

#include <gtest/gtest.h>

#include "src/dlp/cap/FindingLines.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/RecordedThreat.h"
#include "dlp/cap/StoreServices.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "support/FilterTestSupport.h"
#include "support/TempRoot.h"

namespace {

using cf::DlpAppServicesInterface;
using cf::ScannerConfig;
using qvp_test::PolicyDocument;
using qvp_test::soapItem;
using qvp_test::soapItems;
using qvp_test::soapStrings;

const char SETTINGS_FOLDER[] = "/private/etc/qvp/";
const char SCANNED_FILE[] = "/Users/ann/Documents/memo.txt";


const std::string PROSE =
    "The quarterly meeting covered the new office plan, the hiring schedule and the budget for travel.\n";

// Something of every kind that either document looks for. The labelled number
// has "SSN" right before it; the other has none within the pack's reach.
const std::string MEMO = PROSE + "Card on file: 4111111111111111, renewed in May.\n" + PROSE +
                         "Employee SSN: 123-45-6789\n" + PROSE + PROSE + "Reference 234-56-7891 was filed.\n" + PROSE +
                         "Quote INV-1234 on every reply.\n" + "This memo is confidential.\n" +
                         "A zebra and a walrus at the zoo.\n" + "Other card 5555555555554444 on file.\n" +
                         "Distribution is restricted.\n" + PROSE;

// A finding as "type name | text | rule name | policy".
std::string describe(const qvp_test::RecordedThreat& threat) {
  return threat.typeName + " | " + threat.text + " | " + threat.ruleName + " | " + threat.policyName;
}

std::vector<std::string> described(const std::vector<qvp_test::RecordedThreat>& threats) {
  std::vector<std::string> texts;
  for (const auto& threat : threats) texts.push_back(describe(threat));
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A document whose one policy, "Names", reports Visa numbers and the words
// `keywords`.
PolicyDocument wordsAndCards(const std::vector<std::string>& keywords) {
  PolicyDocument document;
  document.policy("Names", {{"kind", "0"},
                            {"policy-action", "report"},
                            {"content", soapItems({{"credit-card", soapItem("visa", "report")},
                                                   {"wordlist", "report"}})},
                            {"word-list", soapStrings(keywords)}});
  return document;
}

// A stored document with what a scan of MEMO under it finds.
struct StoredDocument {
  const char* name;
  PolicyDocument document;
  std::vector<std::string> policies;
  std::vector<std::string> findings;  // sorted
};

class PolicyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    qvp_test::prepareForPolicyLoads(root);
    root.writeFile(SCANNED_FILE, MEMO);
  }
  void TearDown() override {
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }

  std::string storedFile(const std::string& name) const { return root.path(std::string(SETTINGS_FOLDER) + name); }

  // Cards (Visa), US numbers under the contextual pack, a regular expression, a
  // word list and a dictionary, each reporting.
  StoredDocument first() const {
    PolicyDocument document;
    document.global("dictionaries", soapItem("Secrets", soapStrings({"zebra"})))
        .global("cap_contextual_rules", qvp_test::base64OneLine(qvp_test::SSN_NEEDS_ITS_LABEL, storedFile("pack.xml")))
        .policy("Payments",
                {{"kind", "0"},
                 {"policy-action", "report"},
                 {"content", soapItems({{"credit-card", soapItem("visa", "report")},
                                        {"ssn", soapItem("us", "report")},
                                        {"regex", "report"}})},
                 {"regex-list", soapStrings({"INV-[0-9]{4} |&amp;&amp;| invoice number"})}})
        .policy("Keywords",
                {{"kind", "0"},
                 {"policy-action", "report"},
                 {"content", soapItem("wordlist", "report")},
                 {"word-list", soapStrings({"confidential"})}})
        .policy("Vocabulary",
                {{"kind", "0"}, {"policy-action", "report"}, {"dictionary-list", soapStrings({"Secrets"})}});
    return {"first",
            document,
            {"Payments", "Keywords", "Vocabulary"},
            {"credit-card/visa | 4111111111111111 | VISA | Payments",
             "regular-expression | INV-1234 | invoice number | Payments",
             "ssn/us | 123-45-6789 |  | Payments",
             "word | confidential |  | Keywords",
             "word/Secrets | zebra |  | Vocabulary"}};
  }

  // Other settings: Mastercard instead of Visa, no expression, other words, and
  // no contextual pack, so every US number counts.
  StoredDocument second() const {
    PolicyDocument document;
    document.global("dictionaries", soapItem("Secrets", soapStrings({"walrus"})))
        .policy("Cards",
                {{"kind", "0"},
                 {"policy-action", "report"},
                 {"content", soapItems({{"credit-card", soapItem("mastercard", "report")},
                                        {"ssn", soapItem("us", "report")}})}})
        .policy("Words",
                {{"kind", "0"},
                 {"policy-action", "report"},
                 {"content", soapItem("wordlist", "report")},
                 {"word-list", soapStrings({"restricted"})}})
        .policy("Glossary",
                {{"kind", "0"}, {"policy-action", "report"}, {"dictionary-list", soapStrings({"Secrets"})}});
    return {"second",
            document,
            {"Cards", "Words", "Glossary"},
            {"credit-card/mastercard | 5555555555554444 | MASTERCARD | Cards",
             "ssn/us | 123-45-6789 |  | Cards",
             "ssn/us | 234-56-7891 |  | Cards",
             "word | restricted |  | Words",
             "word/Secrets | walrus |  | Glossary"}};
  }

  // A scan of `text` as a buffer, under the policies loaded at its start;
  // `collected`, when given, receives what each policy collected.
  std::vector<qvp_test::RecordedThreat> scanBufferOf(
      ScannerConfig& config, const std::string& text,
      std::map<cf::ScanContext::PolicyKey, std::vector<cf::ScanContext::FoundFileThreatInfo>>* collected = nullptr) {
    std::vector<qvp_test::RecordedThreat> reports;
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    cf::ScanContext context("", policies, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                            &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
    cf::scanBuffer(text.data(), text.size(), config, context);
    if (collected != nullptr) *collected = context.foundThreats;
    return reports;
  }

  // A scan of MEMO as a buffer, under the policies loaded at its start.
  std::vector<qvp_test::RecordedThreat> scanMemoBuffer(ScannerConfig& config) { return scanBufferOf(config, MEMO); }

  // A scan of the memo file, or of the file at `file` below the root, read from
  // the disk; `typed`, when given, receives the type the scan gave it.
  std::vector<qvp_test::RecordedThreat> scanMemoFile(ScannerConfig& config, const char* file = SCANNED_FILE,
                                                     std::string* typed = nullptr) {
    std::vector<qvp_test::RecordedThreat> reports;
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    cf::ScanContext context(root.path(file), policies, &config, cf::FILE_OPERATION_TRANSFER,
                            qvp_test::recordThreat, &reports, &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
    EXPECT_EQ(0, cf::scanFileByPath(context, config)) << "reports let the file go";
    if (typed != nullptr) *typed = context.mimeType;
    return reports;
  }

  // Both scans find exactly what `stored` looks for in MEMO.
  void expectFindingsOf(ScannerConfig& config, const StoredDocument& stored) {
    SCOPED_TRACE(stored.name);
    EXPECT_EQ(qvp_test::loadedPolicyNames(config), stored.policies);
    EXPECT_EQ(described(scanMemoBuffer(config)), stored.findings) << root.logText();
    EXPECT_EQ(described(scanMemoFile(config)), stored.findings) << root.logText();
  }

  qvp_test::TempRoot root;
  // Before the settings store, whose opening is the first line logged.
  std::string logFile = root.enableLog();
  qvp_test::StoreServices services;
  // The lines about findings this test looks for are not taken by the tests
  // before it in the same minute.
  const bool linesFresh = (cf::resetFindingLineBudgetsForTesting(), true);
};

TEST_F(PolicyEndToEnd, StoredDocumentDrivesScansUntilAReloadReplacesIt) {
  const std::string path = storedFile("reprovision.db");
  const StoredDocument before = first();
  qvp_test::storeReply(path, qvp_test::contentReply(before.document));
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << root.logText();
  expectFindingsOf(config, before);
  EXPECT_NE(root.logText().find("No context match, discarding threat 'ssn/us'"), std::string::npos)
      << "the unlabelled number is dropped by the pack";

  const StoredDocument after = second();
  qvp_test::storeReply(path, qvp_test::contentReply(after.document));
  expectFindingsOf(config, before);  // until it is reloaded
  ASSERT_TRUE(config.reload()) << root.logText();
  expectFindingsOf(config, after);
}

// Loads of alternating documents, reloads and password switches at the same time,
// with scans meanwhile. Each document replaces the stored file in one step, as the
// agent stores a new reply; once the password is cleared and the file reloaded,
// the last document stored is in force.
TEST_F(PolicyEndToEnd, ConcurrentLoadsReloadsAndPasswordSwitchesEndOnTheLastDocument) {
  constexpr int ITERATIONS = 200;
  constexpr int SCANS = 50;
  const std::vector<StoredDocument> documents = {first(), second()};
  std::vector<std::string> stored;
  for (const StoredDocument& document : documents) {
    const std::string path = storedFile(std::string(document.name) + ".db");
    qvp_test::storeReply(path, qvp_test::contentReply(document.document));
    stored.push_back(qvp_test::readStoredFile(path));
  }
  const std::string path = storedFile("reprovision.db");
  ASSERT_TRUE(qvp_test::replaceStoredFile(path, stored[0]));
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr));

  std::atomic<int> failures{0};
  std::thread loader([&] {
    for (int i = 0; i < ITERATIONS; ++i) {
      if (!qvp_test::replaceStoredFile(path, stored[i % 2]) || !config.loadConfig(path.c_str(), false, nullptr)) {
        ++failures;
      }
    }
  });
  std::thread reloader([&] {
    for (int i = 0; i < ITERATIONS; ++i) {
      if (!config.reload()) ++failures;
    }
  });
  std::thread password([&] {
    for (int i = 0; i < ITERATIONS; ++i) {
      if (!config.setActivePwdForCAP(i % 2 == 0)) ++failures;
    }
  });
  std::thread scanner([&] {
    // What these find depends on the moment; they must only run safely.
    for (int i = 0; i < SCANS; ++i) scanMemoBuffer(config);
  });
  loader.join();
  reloader.join();
  password.join();
  scanner.join();
  const auto warnings = [this] {
    std::string lines;
    std::istringstream log(root.logText());
    for (std::string line; std::getline(log, line);) {
      if (line.find(" ERROR ") != std::string::npos || line.find(" WARN ") != std::string::npos) lines += line + "\n";
    }
    return lines;
  };
  EXPECT_EQ(failures.load(), 0) << warnings();

  EXPECT_TRUE(config.setActivePwdForCAP(false));
  EXPECT_FALSE(config.isCapPasswordActive());
  EXPECT_TRUE(config.reload());
  expectFindingsOf(config, documents[(ITERATIONS - 1) % 2]);
}

// A policy of a few keywords or of ten thousand, reloaded over and over while
// another thread scans a text with one of them: every scan finds it. A new
// policy is built aside and put in force whole, so there is no moment without
// one, and a scan runs under the policy it started with.
TEST_F(PolicyEndToEnd, ScansWhileThePolicyIsReloadedAlwaysFindTheListedKeyword) {
  struct Size {
    const char* name;
    int keywords;
    int reloads;
  };
  const Size sizes[] = {{"tiny", 3, 300}, {"ten thousand keywords", 10000, 12}};
  std::string text;
  while (text.size() < 4096) text += PROSE;
  text += "This memo is confidential.\n" + PROSE;
  const std::string expected = "word | confidential |  | Names";
  const auto findsKeyword = [&expected](const std::vector<qvp_test::RecordedThreat>& reports) {
    for (const auto& report : reports) {
      if (describe(report) == expected) return true;
    }
    return false;
  };

  for (const Size& size : sizes) {
    SCOPED_TRACE(size.name);
    std::vector<std::string> keywords = {"confidential"};
    for (int i = 1; i < size.keywords; ++i) keywords.push_back("term" + std::to_string(i));
    const std::string path = storedFile("reprovision.db");
    qvp_test::storeReply(path, qvp_test::contentReply(wordsAndCards(keywords)));
    ScannerConfig config(&services);
    ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << root.logText();

    const auto scan = [&config, &text, this](cf::ScanContext* made) {
      std::vector<qvp_test::RecordedThreat> reports;
      cf::PolicySet policies;
      config.getPoliciesList(policies);
      cf::ScanContext context("", policies, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                              &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
      cf::ScanContext& used = made != nullptr ? *made : context;
      used.userData = &reports;
      cf::scanBuffer(text.data(), text.size(), config, used);
      return reports;
    };

    std::atomic<bool> reloading{true};
    std::atomic<int> failedReloads{0};
    std::thread reloader([&] {
      for (int i = 0; i < size.reloads; ++i) {
        if (!config.reload()) ++failedReloads;
      }
      reloading = false;
    });
    int scans = 0;
    int clean = 0;
    // At least a few scans, however fast the reloads are done.
    while (reloading || scans < 3) {
      if (!findsKeyword(scan(nullptr))) ++clean;
      ++scans;
    }
    reloader.join();
    EXPECT_EQ(failedReloads.load(), 0);
    EXPECT_EQ(clean, 0) << "of " << scans << " scans";

    // A context made before a reload scans under the policy it was made with,
    // whether the reload brings the same policy or one without the keyword.
    const auto madeNow = [&config, this] {
      cf::PolicySet policies;
      config.getPoliciesList(policies);
      return cf::ScanContext("", policies, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, nullptr,
                             &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
    };
    cf::ScanContext beforeSame = madeNow();
    ASSERT_TRUE(config.reload());
    EXPECT_TRUE(findsKeyword(scan(&beforeSame)));
    cf::ScanContext beforeOther = madeNow();
    qvp_test::storeReply(path, qvp_test::contentReply(wordsAndCards({"unrelated"})));
    ASSERT_TRUE(config.reload());
    EXPECT_FALSE(findsKeyword(scan(nullptr))) << "the new policy is in force";
    EXPECT_TRUE(findsKeyword(scan(&beforeOther)));
  }
}

// A scan of a file or an archive that records, once each, the items in which
// the keyword "confidential" was found ("" for the file itself).
struct ItemScan {
  ItemScan(ScannerConfig& config, DlpAppServicesInterface* services, const std::string& path)
      : context(path, policiesOf(config), &config, cf::FILE_OPERATION_TRANSFER, &ItemScan::record, this, services,
                cf::ProcessInfo("Finder"), nullptr, nullptr) {}

  static cf::PolicySet policiesOf(const ScannerConfig& config) {
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    return policies;
  }
  static bool record(cf::ScanContext& context, cf::ThreatType, const char*, const char* text, unsigned long length,
                     const char*, ActionType, const char*, void* userData, bool, unsigned long long,
                     const cf::ThreatLocation&, const contextual::MatchInfo&) {
    if (std::string(text, length) == "confidential") static_cast<ItemScan*>(userData)->found.insert(context.itemName);
    return true;
  }
  // Whether the load the context holds scans plain text at all.
  bool scansPlainText() const { return context.loaded->ignoredMimes->shouldScanMimeType("text/plain"); }

  cf::ScanContext context;
  std::set<std::string> found;
};

// The policy that reports the keyword, and the same with plain text among the
// types that are never scanned.
PolicyDocument keywordPolicy() { return wordsAndCards({"confidential"}); }
PolicyDocument keywordPolicyIgnoringPlainText() {
  return wordsAndCards({"confidential"}).global("cap_ignored_mimes", soapStrings({"text/plain"}));
}

// A scan runs under the load its context was made with, for the items inside a
// file too: with a newer load in force that never scans plain text, a context
// made before it finds the keyword in the text as a file and as an archive
// member, deflated or stored, and a context made after it finds it in none.
TEST_F(PolicyEndToEnd, ArchiveMembersAreScannedUnderTheLoadOfTheirContext) {
  const std::string folder = root.path("/Users/ann/Documents");
  ASSERT_TRUE(filter_test::shell(folder, "printf 'The memo is confidential.\\n' > memo.txt && "
                                         "/usr/bin/zip -q deflated.zip memo.txt && "
                                         "/usr/bin/zip -q -0 stored.zip memo.txt"));
  const std::map<std::string, std::set<std::string>> files = {
      {"memo.txt", {""}}, {"deflated.zip", {"memo.txt"}}, {"stored.zip", {"memo.txt"}}};
  const std::string path = storedFile("reprovision.db");
  qvp_test::storeReply(path, qvp_test::contentReply(keywordPolicy()));
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << root.logText();
  std::map<std::string, std::unique_ptr<ItemScan>> before;
  for (const auto& file : files) {
    before[file.first] = std::make_unique<ItemScan>(config, &services, folder + "/" + file.first);
  }

  qvp_test::storeReply(path, qvp_test::contentReply(keywordPolicyIgnoringPlainText()));
  ASSERT_TRUE(config.reload()) << root.logText();
  for (const auto& [name, items] : files) {
    SCOPED_TRACE(name);
    ItemScan& made = *before[name];
    cf::scanFileByPath(made.context, config);
    EXPECT_EQ(made.found, items);
    ItemScan after(config, &services, folder + "/" + name);
    cf::scanFileByPath(after.context, config);
    EXPECT_TRUE(after.found.empty()) << "plain text is never scanned under the load in force";
  }
}

// Scans of an archive of many members on three threads while another thread
// puts two documents in force by turns, the second never scanning plain text:
// each scan reads every member's rules from the load its context holds, so a
// scan made under the first finds the keyword in every member and one made
// under the second in none; and no scan reads a list that a reload has freed.
TEST_F(PolicyEndToEnd, ArchiveScansDuringReloadsReadOnlyTheirOwnLoad) {
  constexpr int MEMBERS = 600;
  constexpr int SCANNERS = 3;
  constexpr int SCANS_EACH = 3;
  // Enough for loads to be replaced under every scan on a quiet machine.
  constexpr int LEAST_RELOADS = 40;
  const std::string folder = root.path("/Users/ann/Documents");
  const std::string script =
      "/usr/bin/python3 -c \"import zipfile\n"
      "with zipfile.ZipFile('members.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for i in range(" + std::to_string(MEMBERS) + "):\n"
      "        z.writestr('part%04d.txt' % i, 'Part %d of the memo is confidential.\\n' % i)\n\"";
  ASSERT_TRUE(filter_test::shell(folder, script));
  const std::string archive = folder + "/members.zip";
  const std::string scanning = storedFile("scanning.db");
  const std::string ignoring = storedFile("ignoring.db");
  qvp_test::storeReply(scanning, qvp_test::contentReply(keywordPolicy()));
  qvp_test::storeReply(ignoring, qvp_test::contentReply(keywordPolicyIgnoringPlainText()));
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(scanning.c_str(), false, nullptr)) << root.logText();

  std::atomic<int> scansLeft{SCANNERS * SCANS_EACH};
  std::atomic<int> failedLoads{0};
  int reloads = 0;
  std::thread reloader([&] {
    while (scansLeft > 0 || reloads < LEAST_RELOADS) {
      const std::string& next = reloads % 2 == 0 ? ignoring : scanning;
      if (!config.loadConfig(next.c_str(), false, nullptr)) ++failedLoads;
      ++reloads;
    }
  });
  std::atomic<int> wrongScans{0};
  std::atomic<int> underEach[2] = {{0}, {0}};
  std::vector<std::thread> scanners;
  for (int t = 0; t < SCANNERS; ++t) {
    scanners.emplace_back([&] {
      for (int i = 0; i < SCANS_EACH; ++i) {
        ItemScan scan(config, &services, archive);
        cf::scanFileByPath(scan.context, config);
        const bool scansText = scan.scansPlainText();
        ++underEach[scansText ? 1 : 0];
        const std::size_t expected = scansText ? MEMBERS : 0;
        if (scan.found.size() != expected) ++wrongScans;
        --scansLeft;
      }
    });
  }
  for (std::thread& scanner : scanners) scanner.join();
  reloader.join();
  EXPECT_EQ(failedLoads.load(), 0);
  EXPECT_EQ(wrongScans.load(), 0) << "of " << SCANNERS * SCANS_EACH << " scans (" << underEach[1].load()
                                  << " under the first document, " << underEach[0].load() << " under the second), "
                                  << reloads << " loads meanwhile";
}

// Many policies sharing one word list under a configuration with contextual
// rules: the first acts on every finding, the others each collect the first
// one they see, and a finding past that costs the first policy alone (the
// others are not even looked at, so they log nothing for it).
TEST_F(PolicyEndToEnd, PoliciesSharingAWordListLeaveEveryFindingToTheFirst) {
  const std::vector<std::string> names = {"Alpha", "Bravo", "Charlie", "Delta"};
  PolicyDocument document;
  document.global("cap_contextual_rules",
                  qvp_test::base64OneLine(qvp_test::SSN_NEEDS_ITS_LABEL, storedFile("pack.xml")));
  for (const std::string& name : names) {
    document.policy(name, {{"kind", "0"},
                           {"policy-action", "report"},
                           {"content", soapItem("wordlist", "report")},
                           {"word-list", soapStrings({"confidential", "restricted"})}});
  }
  const std::string path = storedFile("reprovision.db");
  qvp_test::storeReply(path, qvp_test::contentReply(document));
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << root.logText();
  ASSERT_NE(nullptr, config.loadedPolicies()->rulePack);
  ASSERT_EQ(names, qvp_test::loadedPolicyNames(config));

  constexpr int HITS = 60;
  std::string text;
  for (int i = 0; i < HITS; ++i) text += (i % 2 == 0 ? "This is confidential. " : "It is restricted. ");
  std::map<cf::ScanContext::PolicyKey, std::vector<cf::ScanContext::FoundFileThreatInfo>> collected;
  const auto reports = scanBufferOf(config, text, &collected);

  ASSERT_EQ(static_cast<std::size_t>(HITS), reports.size()) << root.logText();
  for (const auto& report : reports) EXPECT_EQ("Alpha", report.policyName);
  std::size_t others = 0;
  for (const auto& [policy, records] : collected) {
    if (std::string(policy->getName()) == "Alpha") continue;
    ++others;
    ASSERT_EQ(1u, records.size()) << policy->getName();
    EXPECT_EQ("confidential", records[0].text) << policy->getName();
  }
  EXPECT_EQ(names.size() - 1, others) << "every other policy collected the first finding";
  std::size_t passes = 0;
  const std::string log = root.logText();
  for (std::size_t at = log.find("Threshold already reached for policy"); at != std::string::npos;
       at = log.find("Threshold already reached for policy", at + 1)) {
    ++passes;
  }
  EXPECT_LE(passes, 2 * (names.size() - 1)) << "the others were looked at for every finding";
}

// Short UTF-8 texts of the kind the system's documentation holds (names in
// copyright and authors files), each with one accented name that a policy's word
// list holds. The charset detector takes the first six for legacy charsets
// (IBM852, ISO-8859-1, MAC-CENTRALEUROPE) when it sees them alone; the last two
// it names UTF-8.
struct AccentedText {
  const char* language;
  const char* text;
  const char* keyword;
};
const AccentedText ACCENTED_TEXTS[] = {
    {"French", "Thanks to François Pinard, Paul Eggert and Sergey Poznyakoff for GNU tar.\n", "François"},
    {"French", "Silvio Clécio contributed the libmicrohttpd examples.\n", "Clécio"},
    {"German", "Tim-Philipp Müller <tim@centricular.com>\n", "Müller"},
    {"German", "Bernhard \"Bero\" Rosenkränzer maintained GNU grep until 2002.\n", "Rosenkränzer"},
    {"Czech", "Patches by Pavel Šimerda for the Debian package.\n", "Šimerda"},
    {"Portuguese", "Written by Antônio Bastos and the team.\n", "Antônio"},
    {"Czech", "Copyright 2012 Jan Dvořák, all rights reserved.\n", "Dvořák"},
    {"Portuguese", "Translated by Conceição Alves for the project.\n", "Conceição"},
};

// Valid UTF-8 is read as UTF-8 whatever charset the detector would guess: the
// accented name and the card are both found in every file.
TEST_F(PolicyEndToEnd, AccentedKeywordsAreFoundInUtf8TextWhateverCharsetItLooksLike) {
  std::vector<std::string> keywords;
  for (const AccentedText& text : ACCENTED_TEXTS) keywords.push_back(text.keyword);
  const std::string path = storedFile("reprovision.db");
  qvp_test::storeReply(path, qvp_test::contentReply(wordsAndCards(keywords)));
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << root.logText();

  for (const AccentedText& text : ACCENTED_TEXTS) {
    SCOPED_TRACE(std::string(text.language) + ": " + text.text);
    root.writeFile(SCANNED_FILE, std::string(text.text) + "Card on file: 4111111111111111.\n");
    const std::vector<std::string> expected = {"credit-card/visa | 4111111111111111 | VISA | Names",
                                               std::string("word | ") + text.keyword + " |  | Names"};
    EXPECT_EQ(described(scanMemoFile(config)), expected);
  }
}

// UTF-8 text typed as something other than plain text (source code, scripts, CSV,
// JSON)
// was read as printable ASCII runs, which dropped every accented letter: its
// names are found like those of plain text.
TEST_F(PolicyEndToEnd, AccentedKeywordsAreFoundInUtf8TextOfOtherTextTypes) {
  const struct {
    const char* file;
    const char* content;
    const char* type;
  } cases[] = {
      // Short enough for its extension to name its type.
      {"/Users/ann/main.c", "/* Silvio Clécio 4111111111111111 */\nint x;\n", "text/x-c"},
      {"/Users/ann/tool", "#!/bin/sh\n# Written by Silvio Clécio, card 4111111111111111\nexec ls \"$@\"\n",
       "text/x-shellscript"},
      {"/Users/ann/people.csv", "name,card\nSilvio Clécio,4111111111111111\nJan Novak,5555555555554444\n"
                                "Anna Berg,4012888888881881\n", "text/csv"},
      {"/Users/ann/people.json", "{\"name\": \"Silvio Clécio\", \"card\": \"4111111111111111\"}\n",
       "application/json"},
  };
  const std::string path = storedFile("reprovision.db");
  qvp_test::storeReply(path, qvp_test::contentReply(wordsAndCards({"Clécio"})));
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << root.logText();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    root.writeFile(c.file, c.content);
    std::string typed;
    const std::vector<std::string> found = described(scanMemoFile(config, c.file, &typed));
    EXPECT_NE(std::find(found.begin(), found.end(), "word | Clécio |  | Names"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), "credit-card/visa | 4111111111111111 | VISA | Names"),
              found.end());
    EXPECT_EQ(typed, c.type) << "the case is typed as it means to be";
  }
}

// Source files, scripts and makefiles in UTF-8 and in Latin-1, each with an
// accented name that the policy's word list holds. Which type libmagic gives
// them depends on the rules loaded (a rule on a script type has every text
// typed with libmagic's whole database); whichever it is, the text is decoded
// as plain text is, and the name is found.
struct AccentedSource {
  const char* what;
  const char* file;
  const char* utf8;
};
const AccentedSource ACCENTED_SOURCES[] = {
    {"C header", "/Users/ann/src/report.h",
     "/* Report layout.\n * Author: Fran\xC3\xA7ois M\xC3\xBCller, Z\xC3\xBCrich\n */\n#ifndef REPORT_H\n"
     "#define REPORT_H\n#include <stdio.h>\nint report_lines(FILE *out);\n#endif\n"},
    {"Python", "/Users/ann/src/tool.py",
     "import os\nimport sys\n\n# Author: Fran\xC3\xA7ois M\xC3\xBCller, Z\xC3\xBCrich\n\ndef main():\n"
     "    print(os.getcwd())\n    return 0\n\nif __name__ == \"__main__\":\n    sys.exit(main())\n"},
    {"\"#!\" script", "/Users/ann/bin/backup",
     "#!/bin/sh\n# Author: Fran\xC3\xA7ois M\xC3\xBCller, Z\xC3\xBCrich\nset -e\n"
     "tar czf /tmp/backup.tgz \"$HOME/Documents\"\necho done\n"},
    {"makefile", "/Users/ann/src/Makefile",
     "# Author: Fran\xC3\xA7ois M\xC3\xBCller, Z\xC3\xBCrich\nCC = gcc\nCFLAGS = -O2 -Wall\n\nall: report\n\n"
     "report: report.o main.o\n\t$(CC) $(CFLAGS) -o $@ $^\n\nclean:\n\trm -f *.o report\n"},
};

// `utf8` with every character of Latin-1 written as its one Latin-1 byte.
std::string latin1Of(const std::string& utf8) {
  std::string latin1;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(utf8[i]);
    if ((byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size()) {
      latin1 += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      latin1 += static_cast<char>(byte);
    }
  }
  return latin1;
}

TEST_F(PolicyEndToEnd, AccentedNamesAreFoundInTextOfEveryTypeAndCharsetWhateverTheTypeRules) {
  PolicyDocument monitored = wordsAndCards({"François"});
  monitored.policy("Scripts", {{"kind", "0"},
                               {"policy-action", "report"},
                               {"file-type", soapItem("types", soapStrings({"application/javascript"}))}});
  PolicyDocument ignored = wordsAndCards({"François"});
  ignored.global("cap_ignored_mimes", soapStrings({"application/javascript"}));
  const struct {
    const char* rules;
    PolicyDocument document;
    cf::TextCategories categories;
  } configurations[] = {
      {"no rule on a type", wordsAndCards({"François"}), cf::TextCategories::PLAIN_UNLESS_MARKED},
      {"application/javascript monitored", monitored, cf::TextCategories::SKIP},
      {"application/javascript ignored", ignored, cf::TextCategories::SKIP},
  };
  for (const auto& configuration : configurations) {
    const std::string path = storedFile("reprovision.db");
    qvp_test::storeReply(path, qvp_test::contentReply(configuration.document));
    ScannerConfig config(&services);
    ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << root.logText();
    EXPECT_EQ(config.textCategories(), configuration.categories) << configuration.rules;
    for (const AccentedSource& source : ACCENTED_SOURCES) {
      for (const bool latin1 : {false, true}) {
        SCOPED_TRACE(std::string(configuration.rules) + ", " + source.what + (latin1 ? " in Latin-1" : " in UTF-8"));
        root.writeFile(source.file, latin1 ? latin1Of(source.utf8) : std::string(source.utf8));
        std::string typed;
        const std::vector<std::string> found = described(scanMemoFile(config, source.file, &typed));
        EXPECT_NE(std::find(found.begin(), found.end(), "word | François |  | Names"), found.end())
            << "typed " << typed << "; " << ::testing::PrintToString(found);
      }
    }
  }
}

}  // namespace

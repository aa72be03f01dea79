#include "src/dlp/cap/FilterChainScanProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/FilterChain.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerPolicy;

constexpr char VISA[] = "4111111111111111";

void blockVisaCards(ScannerPolicy& policy) {
  policy.setPolicyAction(cf::CONFIG_ACTION_BLOCK);
  policy.setScanCc(ScannerPolicy::VISA);
}

// The provider over a private root, a configuration with one policy (by default
// one that blocks Visa cards) and a context recording every report; streams are
// fed through a real filter chain, or chunk by chunk as the chain hands them on.
class ProviderScan {
 public:
  // `wordList` holds the policy's keywords, one a line.
  explicit ProviderScan(void (*configure)(ScannerPolicy&) = blockVisaCards, const std::string& wordList = "")
      : config(&services), policy(std::make_shared<ScannerPolicy>("Finance")) {
    configure(*policy);
    config.installPolicies({{policy, wordList}});
    context = std::make_unique<cf::ScanContext>(root.dir() + "/scanned", cf::PolicySet{policy}, &config,
                                                cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                                                &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
    provider = std::make_unique<cf::FilterChainScanProvider>(*context, config);
  }

  // The policy also blocks every text and application type, whatever an
  // embedded item turns out to be.
  void blockFileTypes() {
    policy->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
      return entryKey == nullptr && std::strcmp(contentKey, "file-type") == 0 ? "1" : nullptr;
    });
    config.loadContentTypeSettings({{"text/*", cf::CONFIG_ACTION_BLOCK}, {"application/*", cf::CONFIG_ACTION_BLOCK}},
                                   policy);
    config.buildIndexes();
  }

  // Feeds the file `name` made under the root, in the engine's 256 KiB reads.
  int feedFile(const std::string& name) {
    const std::string bytes = filter_test::readFile(root.dir() + "/" + name);
    return filter_test::feed(chain, *provider, bytes, filter_test::sniffMime(bytes.data(), bytes.size()),
                             256 * 1024);
  }

  // Hands `text` to the provider framed as the chain frames every chunk.
  void scanChunk(const std::string& text) {
    const std::string framed = "    " + text + "    " + std::string(4, '\0');
    // A card blocks; the tests look at what was reported.
    provider->scanData(framed.data() + 4, text.size(), chain);
  }

  // The findings so far as "type name: text", sorted.
  std::vector<std::string> findings() const {
    std::vector<std::string> found;
    for (const auto& report : reports) found.push_back(report.typeName + ": " + report.text);
    std::sort(found.begin(), found.end());
    return found;
  }

  qvp_test::TempRoot root;
  qvp_test::StoreServices services;
  cf::ScannerConfig config;
  std::shared_ptr<ScannerPolicy> policy;
  std::vector<qvp_test::RecordedThreat> reports;
  std::unique_ptr<cf::ScanContext> context;
  std::unique_ptr<cf::FilterChainScanProvider> provider;
  cf::FilterChain chain;
};

TEST(FilterChainScanProvider, DefaultSettingsNestFiveLevelsAndExtractMetadata) {
  ProviderScan scan;
  const cf::ScanProviderSettings settings = scan.provider->getSettings();
  EXPECT_EQ(5u, settings.maxDepth);
  EXPECT_TRUE(settings.settings.extractMetadata());
  EXPECT_FALSE(settings.settings.skipFileTypeCheck());
}

TEST(FilterChainScanProvider, TextChunksReachTheBufferScan) {
  ProviderScan scan;
  filter_test::writeFile(scan.root.dir() + "/a.txt", std::string("before ") + VISA + " after\n");
  ASSERT_TRUE(filter_test::shell(scan.root.dir(), "gzip -k a.txt"));
  EXPECT_EQ(1, scan.feedFile("a.txt.gz"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ(VISA, scan.reports[0].text);
}

// Each embedded item's name is scanned like text, before its content is read.
TEST(FilterChainScanProvider, ItemNameIsScannedBeforeItsContent) {
  ProviderScan scan;
  const std::string member = std::string(VISA) + ".txt";
  filter_test::writeFile(scan.root.dir() + "/" + member, "nothing to see here\n");
  ASSERT_TRUE(filter_test::shell(scan.root.dir(), "tar -cf names.tar " + member));
  EXPECT_EQ(1, scan.feedFile("names.tar"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ(VISA, scan.reports[0].text);
  EXPECT_EQ(member, scan.context->itemName);
}

TEST(FilterChainScanProvider, MetadataIsScannedAndTheMetadataFlagClearedAfterwards) {
  ProviderScan scan;
  const std::string text = std::string("    author ") + VISA + "    " + std::string(4, '\0');
  EXPECT_EQ(1, scan.provider->scanMetadata(text.data() + 4, text.size() - 12, scan.chain));
  EXPECT_FALSE(scan.context->inMetadata);
  EXPECT_EQ(1u, scan.reports.size());
}

// With a policy that blocks the type of embedded files, every member is blocked
// except the internal parts of an Office package.
TEST(FilterChainScanProvider, BlockedTypeSparesOfficePackageParts) {
  struct Case {
    const char* script;
    const char* archive;
    int result;
  };
  const Case cases[] = {
      {"mkdir -p pkg/_rels && echo '<Types/>' > 'pkg/[Content_Types].xml' && echo '<r/>' > pkg/_rels/.rels && "
       "(cd pkg && tar -cf ../package.tar '[Content_Types].xml' _rels/.rels)",
       "package.tar", 0},
      {"echo 'plain words' > notes.txt && tar -cf notes.tar notes.txt", "notes.tar", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ProviderScan scan;
    scan.blockFileTypes();
    ASSERT_TRUE(filter_test::shell(scan.root.dir(), c.script));
    EXPECT_EQ(c.result, scan.feedFile(c.archive));
  }
}

// Mail as it is written: quoted-printable text with a soft line break inside the
// card number, and a multipart message with LF line ends whose Base64 attachment
// holds the card, give the finding of the plain message.
TEST(FilterChainScanProvider, MailAsItIsWrittenGivesTheFindingOfThePlainText) {
  const std::string header = "From: a@example.com\r\nTo: c@example.com\r\nSubject: note\r\n";
  const std::string attachment =
      "From: a@example.com\nTo: c@example.com\nSubject: parts\nContent-Type: multipart/mixed; boundary=b1\n\n"
      "--b1\nContent-Type: text/plain\n\nsee the attachment\n"
      "--b1\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=card.dat\n"
      "Content-Transfer-Encoding: base64\n\nQ2FyZDogNDExMTExMTExMTExMTExMQo=\n--b1--\n";
  const struct {
    const char* label;
    std::string message;
  } cases[] = {
      {"plain", header + "\r\nCard: " + VISA + " on file\r\n"},
      {"quoted-printable", header + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                               "Card: 41111111=\r\n11111111 on=\n file=3D\r\n"},
      {"LF line ends, Base64 attachment", attachment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProviderScan scan;
    filter_test::writeFile(scan.root.dir() + "/message.eml", c.message);
    EXPECT_EQ(1, scan.feedFile("message.eml"));
    ASSERT_EQ(1u, scan.reports.size());
    EXPECT_EQ(VISA, scan.reports[0].text);
  }
}

// Cards, US social security numbers, IBANs and one keyword, each finding
// reported as it comes.
void reportEachFinding(ScannerPolicy& policy) {
  policy.setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy.applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
    return entryKey == nullptr && std::strcmp(contentKey, "wordlist") == 0 ? "2" : nullptr;
  });
  policy.setScanCc(ScannerPolicy::VISA);
  policy.setScanSsnNormal(cf::CONFIG_ACTION_REPORT);
  policy.setScanIban(cf::CONFIG_ACTION_REPORT);
  policy.setThreatThreshold(1, false);
}

const char KEYWORDS[] = "confidential\n";

const std::string PROSE = "The quarterly meeting covered the office plan, the hiring schedule and travel. ";

struct Planted {
  const char* kind;
  std::string text;
};

const Planted PLANTED[] = {
    {"card", VISA},
    {"social security number", "Employee SSN: 234-56-7891"},
    {"IBAN", "DE89370400440532013000"},
    {"keyword", "confidential"},
};

// Whether a finding is found does not depend on where a chunk ends: a finding cut
// by the edge at any offset is found once, as in one chunk, and one that lies
// wholly before the edge is not found again with the next chunk.
TEST(FilterChainScanProvider, FindingsAcrossAChunkEdgeAreFoundOnce) {
  for (const Planted& planted : PLANTED) {
    const std::string text = PROSE + PROSE + "On file: " + planted.text + " for the record. " + PROSE;
    ProviderScan whole(reportEachFinding, KEYWORDS);
    whole.scanChunk(text);
    const std::vector<std::string> expected = whole.findings();
    ASSERT_FALSE(expected.empty()) << planted.kind;

    const size_t start = text.find(planted.text);
    for (size_t offset = 1; offset <= planted.text.size() + 20; ++offset) {
      SCOPED_TRACE(std::string(planted.kind) + ", edge " + std::to_string(offset) + " bytes into it");
      ProviderScan split(reportEachFinding, KEYWORDS);
      split.scanChunk(text.substr(0, start + offset));
      split.scanChunk(text.substr(start + offset));
      EXPECT_EQ(split.findings(), expected);
    }
  }
}

// The carried bytes belong to one item: a card cut by the start of a new item is
// two pieces of text, not a card.
TEST(FilterChainScanProvider, ItemsNeverJoinAcrossTheEdge) {
  const std::string card = VISA;
  ProviderScan scan(reportEachFinding, KEYWORDS);
  scan.scanChunk(PROSE + card.substr(0, 8));
  ASSERT_EQ(0, scan.provider->beforeBeginNewItem(scan.chain));
  scan.scanChunk(card.substr(8) + " " + PROSE);
  EXPECT_TRUE(scan.findings().empty());

  ProviderScan sameItem(reportEachFinding, KEYWORDS);
  sameItem.scanChunk(PROSE + card.substr(0, 8));
  sameItem.scanChunk(card.substr(8) + " " + PROSE);
  EXPECT_EQ(sameItem.findings(), (std::vector<std::string>{"credit-card/visa: " + card}));
}

}  // namespace

#include "src/dlp/cap/FilterChainScanProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/FilterTestSupport.h"
#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerPolicy;

constexpr char VISA[] = "4111111111111111";

class ProviderScan;
bool recordThreatAndItem(cf::ScanContext& context, cf::ThreatType type, const char* typeName, const char* text,
                         unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                         void* userData, bool hideNotifications, unsigned long long count,
                         const cf::ThreatLocation& location, const contextual::MatchInfo& matchInfo);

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
                                                cf::FILE_OPERATION_TRANSFER, recordThreatAndItem, this,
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
  // The item of the scan at each report.
  std::vector<std::string> reportItems;
  std::unique_ptr<cf::ScanContext> context;
  std::unique_ptr<cf::FilterChainScanProvider> provider;
  cf::FilterChain chain;
};

bool recordThreatAndItem(cf::ScanContext& context, cf::ThreatType type, const char* typeName, const char* text,
                         unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                         void* userData, bool hideNotifications, unsigned long long count,
                         const cf::ThreatLocation& location, const contextual::MatchInfo& matchInfo) {
  ProviderScan& scan = *static_cast<ProviderScan*>(userData);
  scan.reportItems.push_back(context.itemName);
  return qvp_test::recordThreat(context, type, typeName, text, length, ruleName, action, policyName, &scan.reports,
                                hideNotifications, count, location, matchInfo);
}

TEST(FilterChainScanProvider, DefaultSettingsNestFiveLevelsAndExtractMetadata) {
  ProviderScan scan;
  const cf::ScanProviderSettings settings = scan.provider->getSettings();
  EXPECT_EQ(5u, settings.maxDepth);
  EXPECT_TRUE(settings.settings.extractMetadata());
  EXPECT_FALSE(settings.settings.skipFileTypeCheck());
}

// A depth of 0 or less means none was given and nests the default five levels;
// a depth above eight is held to eight.
TEST(FilterChainScanProvider, NestingDepthIsReadFromTheOptionsStore) {
  const struct {
    int configured;
    unsigned expected;
  } cases[] = {{-3, 5}, {-1, 5}, {0, 5}, {1, 1}, {8, 8}, {12, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    ProviderScan scan;
    scan.services.store.setOptionInt("cap.text_extractor_max_recursion_level", c.configured, false);
    EXPECT_EQ(5u, scan.provider->getSettings().maxDepth) << "the scan's own load read no depth";
    // Read by the next load, for the scans made under it.
    scan.config.installPolicies({{scan.policy, ""}});
    cf::ScanContext context(scan.root.dir() + "/scanned", cf::PolicySet{scan.policy}, &scan.config,
                            cf::FILE_OPERATION_TRANSFER, nullptr, nullptr, &scan.services, cf::ProcessInfo("Finder"),
                            nullptr, nullptr);
    EXPECT_EQ(c.expected, cf::FilterChainScanProvider(context, scan.config).getSettings().maxDepth);
  }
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

// Content a filter left unread marks the context; the first reason stays, and
// the provider's answers are not changed by it.
TEST(FilterChainScanProvider, ContentLeftUnreadMarksTheContextWithTheFirstReason) {
  ProviderScan scan;
  EXPECT_FALSE(scan.context->incomplete);
  EXPECT_TRUE(scan.context->incompleteReason.empty());
  scan.provider->scanCutShort("outer.zip: member 'a.bin': more than 100 times its compressed size", scan.chain);
  scan.provider->scanCutShort("the expansion budget of 4096 bytes is spent", scan.chain);
  EXPECT_TRUE(scan.context->incomplete);
  EXPECT_EQ(scan.context->incompleteReason, "outer.zip: member 'a.bin': more than 100 times its compressed size");

  const std::string text = std::string("    card ") + VISA + "    " + std::string(4, '\0');
  EXPECT_EQ(1, scan.provider->scanData(text.data() + 4, text.size() - 12, scan.chain)) << "still blocks a finding";
  const cf::ScanContext copy = *scan.context;
  EXPECT_TRUE(copy.incomplete) << "a continuation keeps the flag";
  EXPECT_EQ(copy.incompleteReason, scan.context->incompleteReason);
}

// Workbooks as a spreadsheet program writes them: every cell text is a shared
// string, and the package's relationships come before its parts. One extra
// string that no cell uses can be added to the shared strings.
constexpr char WORKBOOKS_SCRIPT[] = R"(
import sys, zipfile
from xml.sax.saxutils import escape

MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
RELS = 'http://schemas.openxmlformats.org/package/2006/relationships'
TYPES = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

def relationships(*targets):
    items = ''.join('<Relationship Id="rId%d" Type="%s%s" Target="%s"/>' % (i + 1, TYPES, kind, target)
                    for i, (kind, target) in enumerate(targets))
    return HEAD + '<Relationships xmlns="%s">%s</Relationships>' % (RELS, items)

def save(name, cells, strings):
    rows = ''.join('<row r="%s"><c r="%s" t="s"><v>%d</v></c></row>' % (place[1:], place, index)
                   for place, index in cells)
    sst = ''.join('<si><t>%s</t></si>' % escape(text) for text in strings)
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as book:
        book.writestr('[Content_Types].xml', HEAD + '<Types xmlns="http://schemas.openxmlformats.org/package/'
                      '2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')
        book.writestr('_rels/.rels', relationships(('officeDocument', 'xl/workbook.xml')))
        book.writestr('xl/_rels/workbook.xml.rels',
                      relationships(('worksheet', 'worksheets/sheet1.xml'), ('sharedStrings', 'sharedStrings.xml')))
        book.writestr('xl/workbook.xml', HEAD + '<workbook xmlns="%s"><sheets><sheet name="Sheet1" sheetId="1"/>'
                      '</sheets></workbook>' % MAIN)
        book.writestr('xl/worksheets/sheet1.xml',
                      HEAD + '<worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (MAIN, rows))
        book.writestr('xl/sharedStrings.xml', HEAD + '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
                      % (MAIN, len(cells), len(strings), sst))

card = '4111 1111 1111 1111'
save('one-cell.xlsx', [('A1', 0)], [card])
save('two-cells.xlsx', [('A1', 0), ('A2', 0)], [card])
save('unused.xlsx', [('A1', 0)], ['hello', 'SSN 536-22-1234'])
)";

// Every finding is reported, each under the item it was found in.
TEST(FilterChainScanProvider, ASharedStringIsReportedOncePerCellThatShowsIt) {
  struct Case {
    const char* workbook;
    std::vector<std::string> texts;
    std::vector<std::string> items;
  };
  const std::string sheet = "xl/worksheets/sheet1.xml";
  const std::string strings = "xl/sharedStrings.xml";
  const Case cases[] = {
      {"one-cell.xlsx", {"4111 1111 1111 1111"}, {sheet}},
      {"two-cells.xlsx", {"4111 1111 1111 1111", "4111 1111 1111 1111"}, {sheet, sheet}},
      {"unused.xlsx", {"536-22-1234"}, {strings}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workbook);
    ProviderScan scan;
    scan.policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
    scan.policy->setScanCc(ScannerPolicy::VISA | ScannerPolicy::VISA << 1);
    scan.policy->setScanSsnNormal(cf::CONFIG_ACTION_REPORT);
    scan.policy->setThreatThreshold(1, false);
    filter_test::writeFile(scan.root.dir() + "/workbooks.py", WORKBOOKS_SCRIPT);
    ASSERT_TRUE(filter_test::shell(scan.root.dir(), "/usr/bin/python3 workbooks.py"));
    EXPECT_EQ(0, scan.feedFile(c.workbook));
    std::vector<std::string> texts;
    for (const qvp_test::RecordedThreat& report : scan.reports) texts.push_back(report.text);
    EXPECT_EQ(c.texts, texts);
    EXPECT_EQ(c.items, scan.reportItems);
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

#include "src/dlp/cap/ScanPipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/FilterTestSupport.h"
#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "support/ChildProcess.h"
#include "support/HostileFiles.h"
#include "support/Sanitizers.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerPolicy;
using qvp_test::RecordedThreat;

constexpr cf::ConfigActionType REPORT = cf::CONFIG_ACTION_REPORT;
constexpr cf::ConfigActionType BLOCK = cf::CONFIG_ACTION_BLOCK;

constexpr char VISA[] = "4111111111111111";
constexpr char OTHER_VISA[] = "4012888888881881";
constexpr char MASTERCARD[] = "5555555555554444";
const char* const DISTINCT_VISAS[] = {"4111111111111111", "4012888888881881", "4242424242424242"};

// Ordinary prose around the findings, long enough that a finding is not at the
// edge of a chunk.
const std::string PROSE =
    "The quarterly meeting covered the new office plan, the hiring schedule and the budget for travel.\n";

std::string prose(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += PROSE;
  return text;
}

// A policy that looks for the given card brands, reporting or blocking them.
std::shared_ptr<ScannerPolicy> cardPolicy(const char* name, cf::ConfigActionType action, uint64_t brands,
                                          int threshold = 1) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(action);
  policy->setThreatThreshold(threshold, false);
  policy->setScanCc(action == REPORT ? brands | (brands << 1) : brands);
  return policy;
}

// Host services that also record the I/O errors reported to them and can exclude
// every file by its extension.
class HostServices : public qvp_test::StoreServices {
 public:
  bool isIgnoredFileByExtension(const std::string&) const override { return excludeEveryExtension; }
  void handleIoError(int error, const char* site, const char*) override {
    ioErrors.push_back(site);
    lastError = error;
  }
  bool excludeEveryExtension = false;
  std::vector<std::string> ioErrors;
  int lastError = 0;
};

// One scan under a private root: real host settings, a configuration holding the
// given policies, and a callback recording every report.
class PipelineScan {
 public:
  // `options` are host settings given before the scan starts, as key and value;
  // `withLog` turns the diagnostic log on.
  explicit PipelineScan(std::vector<std::shared_ptr<ScannerPolicy>> policies,
                        std::vector<std::pair<const char*, const char*>> options = {},
                        cf::FileOperation operation = cf::FILE_OPERATION_TRANSFER, bool withLog = false)
      : log_(withLog ? root_.enableLog() : ""), config_(&services) {
    for (const auto& [key, value] : options) services.store.setOptionString(key, value, false);
    std::vector<cf::ScannerConfig::InstalledPolicy> installed;
    cf::PolicySet set;
    for (const auto& policy : policies) {
      installed.push_back({policy, ""});
      set.push_back(policy);
    }
    config_.installPolicies(installed);
    context = std::make_unique<cf::ScanContext>("", set, &config_, operation, qvp_test::recordThreat, &reports,
                                                &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
  }

  std::string dir() const { return root_.dir(); }
  const qvp_test::TempRoot& root() const { return root_; }
  std::string file(const std::string& name) const { return root_.dir() + "/" + name; }

  int scanFile(const std::string& name) {
    context->path = file(name);
    return cf::scanFileByPath(*context, config_);
  }
  bool scanText(const std::string& text) { return cf::scanBuffer(text.data(), text.size(), config_, *context); }

  std::vector<std::string> reportedTexts() const {
    std::vector<std::string> texts;
    for (const RecordedThreat& report : reports) texts.push_back(report.text);
    return texts;
  }

  const cf::ScannerConfig& config() const { return config_; }

 private:
  qvp_test::TempRoot root_;
  // Made before anything that logs, so that the logger opens it.
  std::string log_;

 public:
  HostServices services;
  std::vector<RecordedThreat> reports;
  std::unique_ptr<cf::ScanContext> context;

 private:
  cf::ScannerConfig config_;
};

struct Container {
  const char* name;
  // Makes `scanned` from the plain text file "plain.txt".
  const char* script;
  const char* scanned;
};

const Container CONTAINERS[] = {
    {"plain text", "true", "plain.txt"},
    {"gzip", "gzip -c plain.txt > plain.txt.gz", "plain.txt.gz"},
    {"tar", "mkdir -p notes && cp plain.txt notes/a.txt && tar -cf notes.tar notes", "notes.tar"},
    {"gzip of tar", "mkdir -p notes && cp plain.txt notes/a.txt && tar -czf notes.tgz notes", "notes.tgz"},
};

struct Layout {
  const char* name;
  std::string written;
};

// Cards as people write them; the callback receives each as it stands in the text.
const std::vector<Layout> LAYOUTS = {
    {"digits only", "4111111111111111"},
    {"groups of four with spaces", "4111 1111 1111 1111"},
    {"groups of four with dashes", "4111-1111-1111-1111"},
};

TEST(ScanPipeline, ReportsCardsInEveryLayoutAndContainer) {
  for (const Container& container : CONTAINERS) {
    for (const Layout& layout : LAYOUTS) {
      SCOPED_TRACE(std::string(container.name) + ", " + layout.name);
      PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::VISA)});
      filter_test::writeFile(scan.file("plain.txt"), prose(40) + "card: " + layout.written + " expires\n" + prose(40));
      ASSERT_TRUE(filter_test::shell(scan.dir(), container.script));

      EXPECT_EQ(0, scan.scanFile(container.scanned)) << "a report lets the file go";
      ASSERT_EQ(1u, scan.reports.size());
      EXPECT_EQ("credit-card/visa", scan.reports[0].typeName);
      EXPECT_EQ(layout.written, scan.reports[0].text);
      EXPECT_EQ(ACTION_TYPE_REPORT, scan.reports[0].action);
      EXPECT_EQ("Finance", scan.reports[0].policyName);
    }
  }
}

TEST(ScanPipeline, BlocksCardsInEveryContainer) {
  for (const Container& container : CONTAINERS) {
    SCOPED_TRACE(container.name);
    PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::MASTERCARD)});
    filter_test::writeFile(scan.file("plain.txt"), prose(10) + MASTERCARD + "\n" + prose(10));
    ASSERT_TRUE(filter_test::shell(scan.dir(), container.script));

    EXPECT_EQ(1, scan.scanFile(container.scanned));
    ASSERT_EQ(1u, scan.reports.size());
    EXPECT_EQ("credit-card/mastercard", scan.reports[0].typeName);
    EXPECT_EQ(MASTERCARD, scan.reports[0].text);
    EXPECT_EQ(ACTION_TYPE_BLOCK, scan.reports[0].action);
  }
}

// Runs LibreOffice once in `dir`, converting `source` to `format`; false when it
// did not.
bool convertWithLibreOffice(const std::string& dir, const std::string& format, const std::string& source) {
  const qvp_test::RunResult converted =
      qvp_test::runToEnd("/usr/bin/soffice",
                         {"-env:UserInstallation=file://" + dir + "/lo-profile", "--headless", "--convert-to", format,
                          "--outdir", dir, dir + "/" + source},
                         180000);
  return converted.exitCode == 0;
}

TEST(ScanPipeline, LargeLegacyWorkbookGivesItsNumberCells) {
  // LibreOffice writes the directory of a compound file at its end, far beyond the
  // bytes the type check reads; the card is a number cell, a binary value.
  constexpr char AMEX[] = "371449635398431";
  PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::AMEX)});
  std::string rows;
  for (int i = 0; i < 6000; ++i) {
    rows += std::to_string(i) + ",Customer " + std::to_string(i) + ",Street " + std::to_string(i * 7) + "\n";
  }
  filter_test::writeFile(scan.file("ledger.csv"), rows + "6000,Amex holder," + AMEX + "\n");
  const bool converted = convertWithLibreOffice(scan.dir(), "xls:MS Excel 97", "ledger.csv");
  if (!converted && access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is needed";
  ASSERT_TRUE(converted);
  const std::string workbook = filter_test::readFile(scan.file("ledger.xls"));
  ASSERT_GT(workbook.size(), 4 * cf::FileMagic::FILE_PREFIX_LENGTH);
  ASSERT_EQ(workbook.find(AMEX), std::string::npos) << "the number is not written as text";

  EXPECT_EQ(0, scan.scanFile("ledger.xls"));
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ("credit-card/amex", scan.reports[0].typeName);
  EXPECT_EQ(AMEX, scan.reports[0].text);
}

TEST(ScanPipeline, CardAtColumn75OfALegacyDocumentIsFound) {
  // The extractor wraps its lines at 80 columns; the card straddles that column.
  const std::string prose = "The customer read out the number of the card over the phone on Friday, as";
  ASSERT_EQ(73u, prose.size());
  const std::string line = prose + " 4111 1111 1111 1111 and then hung up before we could confirm the amount.";
  const struct {
    const char* name;
    const char* source;
    std::string sourceText;
    const char* format;  // LibreOffice's output, or null for a document written as is
    const char* scanned;
  } cases[] = {
      {"Word", "letter.txt", "Dear team,\n\n" + line + "\n\nRegards\n", "doc:MS Word 97", "letter.doc"},
      {"RTF", "letter.rtf", "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}} Dear team,\\par " + line + "\\par Regards}",
       nullptr, "letter.rtf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::VISA)});
    filter_test::writeFile(scan.file(c.source), c.sourceText);
    if (c.format != nullptr) {
      const bool converted = convertWithLibreOffice(scan.dir(), c.format, c.source);
      if (!converted && access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is needed";
      ASSERT_TRUE(converted);
    }
    EXPECT_EQ(0, scan.scanFile(c.scanned));
    ASSERT_EQ(1u, scan.reports.size());
    EXPECT_EQ("credit-card/visa", scan.reports[0].typeName);
    EXPECT_EQ("4111 1111 1111 1111", scan.reports[0].text);
  }
}

TEST(ScanPipeline, FileWithoutFindingsIsLetThroughSilently) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::CC_ALL)});
  // Digit runs that are not valid cards: a failed checksum, a phone-like number.
  filter_test::writeFile(scan.file("plain.txt"), prose(50) + "4111111111111112 and 555-0100\n" + prose(50));
  EXPECT_EQ(0, scan.scanFile("plain.txt"));
  EXPECT_TRUE(scan.reports.empty());
}

// A stop ordered from another thread ends the read before the next chunk; a
// scan whose stop flag stays clear reads the file to its end.
TEST(ScanPipeline, AnOrderedStopEndsTheReadBeforeTheNextChunk) {
  const std::string text = "Card 4111111111111111 on file.\n" + std::string(600 * 1024, ' ') +
                           "Second card 4012888888881881 on file.\n";
  std::atomic<bool> stop{false};
  {
    PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::VISA)}, {}, cf::FILE_OPERATION_DISCOVERY_SCAN);
    filter_test::writeFile(scan.file("plain.txt"), text);
    scan.context->stopOrder = &stop;
    EXPECT_EQ(0, scan.scanFile("plain.txt"));
    EXPECT_EQ(scan.reportedTexts(), (std::vector<std::string>{"4111111111111111", "4012888888881881"}));
  }
  PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::VISA)}, {}, cf::FILE_OPERATION_DISCOVERY_SCAN);
  filter_test::writeFile(scan.file("plain.txt"), text);
  scan.context->stopOrder = &stop;
  stop = true;
  EXPECT_EQ(0, scan.scanFile("plain.txt"));
  EXPECT_TRUE(scan.reports.empty()) << "ordered before the first chunk: nothing is read";
}

TEST(ScanPipeline, CardsOfBrandsNoPolicyScansAreNotReported) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  filter_test::writeFile(scan.file("plain.txt"), prose(5) + MASTERCARD + "\n");
  EXPECT_EQ(0, scan.scanFile("plain.txt"));
  EXPECT_TRUE(scan.reports.empty());
}

// A policy acts once its threshold of findings is reached, and then reports every
// finding it collected.
TEST(ScanPipeline, ThresholdCountsFindingsAcrossTheFile) {
  struct Case {
    int cards;
    int threshold;
    int result;
    size_t reports;
  };
  const Case cases[] = {{2, 3, 0, 0}, {3, 3, 1, 3}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cards << " cards, threshold " << c.threshold);
    PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA, c.threshold)});
    std::string text;
    // Distinct cards (a repeated one counts once), spread over several 256 KiB
    // reads, so the count lives in the context.
    for (int i = 0; i < c.cards; ++i) text += prose(3000) + DISTINCT_VISAS[i] + "\n";
    filter_test::writeFile(scan.file("plain.txt"), text);
    EXPECT_EQ(c.result, scan.scanFile("plain.txt"));
    EXPECT_EQ(c.reports, scan.reports.size());
  }
}

// A block inside an inner archive ends the whole scan: neither the rest of the inner
// archive nor the members after it in the outer one are read.
TEST(ScanPipeline, BlockInNestedMemberStopsEveryLevel) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  filter_test::writeFile(scan.file("a.txt"), prose(10));
  filter_test::writeFile(scan.file("b.txt"), prose(10) + VISA + "\n");
  filter_test::writeFile(scan.file("c.txt"), prose(10) + OTHER_VISA + "\n");
  filter_test::writeFile(scan.file("d.txt"), prose(10) + OTHER_VISA + "\n");
  ASSERT_TRUE(filter_test::shell(scan.dir(),
                                 "tar -cf inner.tar a.txt b.txt c.txt && gzip -k inner.tar && "
                                 "tar -cf outer.tar inner.tar.gz d.txt"));

  EXPECT_EQ(1, scan.scanFile("outer.tar"));
  EXPECT_EQ(std::vector<std::string>{VISA}, scan.reportedTexts());
  const std::string& item = scan.context->itemName;
  EXPECT_EQ("b.txt", item.substr(item.rfind('/') + 1)) << item;
}

// With "stop_when_threshold_reached" a reached report threshold ends the scan:
// later findings are not looked for, and the file is let through.
TEST(ScanPipeline, ReportThresholdStopsTheScanWhenAsked) {
  PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::VISA)}, {{"stop_when_threshold_reached", "1"}});
  filter_test::writeFile(scan.file("plain.txt"), std::string("first ") + VISA + "\n" + prose(6000) + OTHER_VISA + "\n");
  EXPECT_EQ(0, scan.scanFile("plain.txt"));
  EXPECT_EQ(std::vector<std::string>{VISA}, scan.reportedTexts());
  EXPECT_TRUE(scan.context->stopRequested);
}

TEST(ScanPipeline, WithoutStopSettingEveryReportThresholdIsReported) {
  PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::VISA)});
  filter_test::writeFile(scan.file("plain.txt"), std::string("first ") + VISA + "\n" + prose(6000) + OTHER_VISA + "\n");
  EXPECT_EQ(0, scan.scanFile("plain.txt"));
  EXPECT_EQ((std::vector<std::string>{VISA, OTHER_VISA}), scan.reportedTexts());
}

// Held-back reports go out once per scan, after the buffer, each as a report with
// the scan's total count, even when a block or a stop ended the buffer's stages.
TEST(ScanPipeline, DeferredReportFollowsABlockInTheSameBuffer) {
  PipelineScan scan({cardPolicy("Audit", REPORT, ScannerPolicy::VISA),
                     cardPolicy("Finance", BLOCK, ScannerPolicy::MASTERCARD)},
                    {{"limit.threats.reported", "1"}});

  EXPECT_TRUE(scan.scanText(std::string("visa ") + VISA + " then mastercard " + MASTERCARD + " end"));
  const auto deferred = [&] {
    std::vector<RecordedThreat> found;
    for (const RecordedThreat& report : scan.reports) {
      if (report.policyName == "Audit") found.push_back(report);
    }
    return found;
  };
  ASSERT_EQ(1u, deferred().size());
  EXPECT_EQ(VISA, deferred()[0].text);
  EXPECT_EQ(ACTION_TYPE_REPORT, deferred()[0].action);
  EXPECT_EQ(scan.context->threatCount, deferred()[0].count);
  EXPECT_TRUE(scan.context->deferredReported);

  scan.scanText(std::string("again ") + OTHER_VISA + " end");
  EXPECT_EQ(1u, deferred().size()) << "the deferred records are reported once per scan";
}

TEST(ScanPipeline, DeferredReportFollowsAStopAtThreshold) {
  PipelineScan scan({cardPolicy("Audit", REPORT, ScannerPolicy::VISA)},
                    {{"limit.threats.reported", "1"}, {"stop_when_threshold_reached", "1"}});

  EXPECT_FALSE(scan.scanText(std::string("visa ") + VISA + " and " + OTHER_VISA + " end"));
  EXPECT_TRUE(scan.context->stopRequested);
  ASSERT_EQ(1u, scan.reports.size());
  EXPECT_EQ(VISA, scan.reports[0].text);
  EXPECT_EQ(ACTION_TYPE_REPORT, scan.reports[0].action);
  EXPECT_EQ(scan.context->threatCount, scan.reports[0].count);

  EXPECT_FALSE(scan.scanText(std::string("more ") + VISA + " end"));
  EXPECT_EQ(1u, scan.reports.size()) << "the deferred records are reported once per scan";
}

TEST(ScanPipeline, EmptyBufferScansNothing) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  EXPECT_FALSE(scan.scanText(""));
  EXPECT_TRUE(scan.reports.empty());
}

// The name is scanned as text: its last component with the last '.' as a space.
TEST(ScanPipeline, FileNameIsScannedAsText) {
  struct Case {
    std::string name;
    int result;
  };
  const Case cases[] = {
      {std::string("/Users/ann/") + VISA + ".txt", 1},
      {std::string("/Users/ann/") + VISA, 1},
      {std::string(VISA) + ".backup.txt", 1},
      {std::string("/Users/") + VISA + "/notes.txt", 0},  // only the last component
      {std::string("/Users/ann/") + VISA + "/", 0},        // no name at all
      {"/Users/ann/notes-2024.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
    EXPECT_EQ(c.result, cf::scanFileName(c.name, *scan.context, scan.config()));
  }
}

TEST(ScanPipeline, CardInTheFileNameBlocksAFileWithCleanContent) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  const std::string name = std::string(VISA) + ".txt";
  filter_test::writeFile(scan.file(name), prose(3));
  EXPECT_EQ(1, scan.scanFile(name));
  EXPECT_EQ(std::vector<std::string>{VISA}, scan.reportedTexts());
}

// A scan that leaves content unread marks the context and ends with one ERROR
// line naming the file and the reason; what it read still decides the answer.
TEST(ScanPipeline, ContentLeftUnreadMarksTheScanIncompleteAndKeepsItsVerdict) {
  const char script[] = R"PY(
import zipfile
with zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('zeros.bin', bytes(64 * 1024 * 1024))
    z.writestr('card.txt', 'Card on file: 4111 1111 1111 1111\n')
with zipfile.ZipFile('whole.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('card.txt', 'Card on file: 4111 1111 1111 1111\n')
)PY";
  struct Case {
    cf::ConfigActionType action;
    const char* file;
    int result;
    bool incomplete;
  };
  const Case cases[] = {
      {BLOCK, "bomb.zip", 1, true},
      {REPORT, "bomb.zip", 0, true},
      {REPORT, "whole.zip", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.action == BLOCK ? " blocked" : " reported"));
    PipelineScan scan({cardPolicy("Finance", c.action, ScannerPolicy::VISA)}, {}, cf::FILE_OPERATION_TRANSFER, true);
    filter_test::writeFile(scan.file("bombs.py"), script);
    ASSERT_TRUE(filter_test::shell(scan.dir(), "/usr/bin/python3 bombs.py"));
    EXPECT_EQ(c.result, scan.scanFile(c.file));
    EXPECT_FALSE(scan.reports.empty()) << "the card after the bomb is found";
    EXPECT_EQ(scan.context->incomplete, c.incomplete);
    const std::string line = "Scan of '" + scan.file(c.file) +
                             "' incomplete: member 'zeros.bin': it expands over 100 times its compressed size";
    const std::string log = scan.root().logText();
    if (c.incomplete) {
      EXPECT_EQ(scan.context->incompleteReason, "member 'zeros.bin': it expands over 100 times its compressed size");
      const size_t first = log.find(line);
      EXPECT_NE(first, std::string::npos) << log;
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one line per scan";
      const size_t start = log.rfind('\n', first);
      const std::string whole = log.substr(start == std::string::npos ? 0 : start + 1, log.find('\n', first) - start);
      EXPECT_NE(whole.find("ERROR"), std::string::npos) << whole;
    } else {
      EXPECT_TRUE(scan.context->incompleteReason.empty());
      EXPECT_EQ(log.find("incomplete"), std::string::npos) << log;
    }
  }
}

TEST(ScanPipeline, UnreadableFileIsLetThroughAndReportedToTheHost) {
  struct Case {
    cf::FileOperation operation;
    const char* site;
  };
  for (const Case& c : {Case{cf::FILE_OPERATION_TRANSFER, "Content Aware Protection"},
                        Case{cf::FILE_OPERATION_DISCOVERY_SCAN, "eDiscovery"}}) {
    SCOPED_TRACE(c.site);
    PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)}, {}, c.operation);
    EXPECT_EQ(0, scan.scanFile("missing.txt"));
    EXPECT_EQ(ENOENT, scan.context->lastErrno);
    EXPECT_EQ(std::vector<std::string>{c.site}, scan.services.ioErrors);
  }
}

// A read that fails part way leaves the rest of the file unseen: the scan is
// incomplete, so that no front-end stores it as a clean one.
TEST(ScanPipeline, AFailedReadMarksTheScanIncomplete) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)}, {}, cf::FILE_OPERATION_DISCOVERY_SCAN, true);
  filter_test::writeFile(scan.file("card.txt"), PROSE + VISA + "\n");
  // Open for writing only: every read of it fails (EBADF).
  const int descriptor = open(scan.file("card.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  scan.context->path = scan.file("card.txt");
  EXPECT_EQ(0, cf::scanFileByDescriptor(*scan.context, scan.config(), descriptor));
  close(descriptor);
  EXPECT_TRUE(scan.reports.empty());
  EXPECT_TRUE(scan.context->incomplete);
  EXPECT_EQ(scan.context->incompleteReason, "the file could not be read, errno: " + std::to_string(EBADF));
  EXPECT_NE(scan.root().logText().find("ERROR  Scan of '" + scan.file("card.txt") +
                                       "' incomplete: the file could not be read, errno: " + std::to_string(EBADF)),
            std::string::npos)
      << scan.root().logText();
}

TEST(ScanPipeline, ExcludedExtensionIsNeverOpened) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  scan.services.excludeEveryExtension = true;
  filter_test::writeFile(scan.file("plain.txt"), std::string(VISA) + "\n");
  EXPECT_EQ(0, scan.scanFile("plain.txt"));
  EXPECT_TRUE(scan.reports.empty());

  scan.context->path = scan.file("missing.txt");
  EXPECT_EQ(0, cf::scanFileByPath(*scan.context, scan.config()));
  EXPECT_TRUE(scan.services.ioErrors.empty()) << "the file was not even opened";
}

// An open file is scanned from its start through its descriptor, whatever its
// path names by then.
TEST(ScanPipeline, AnOpenFileIsScannedFromItsDescriptorNotItsPath) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  filter_test::writeFile(scan.file("opened.txt"), PROSE + VISA + "\n");
  const int descriptor = open(scan.file("opened.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(lseek(descriptor, 10, SEEK_SET), 10);
  // The path now names a harmless file.
  filter_test::writeFile(scan.file("other.txt"), PROSE);
  ASSERT_EQ(rename(scan.file("other.txt").c_str(), scan.file("opened.txt").c_str()), 0);
  scan.context->path = scan.file("opened.txt");
  EXPECT_EQ(1, cf::scanFileByDescriptor(*scan.context, scan.config(), descriptor));
  EXPECT_EQ(scan.context->fileSize, static_cast<int64_t>(PROSE.size() + strlen(VISA) + 1));
  // The caller's descriptor stays open.
  EXPECT_EQ(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(descriptor);

  PipelineScan clean({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  filter_test::writeFile(clean.file("clean.txt"), PROSE);
  const int cleanDescriptor = open(clean.file("clean.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(cleanDescriptor, 0);
  clean.context->path = clean.file("clean.txt");
  EXPECT_EQ(0, cf::scanFileByDescriptor(*clean.context, clean.config(), cleanDescriptor));
  EXPECT_TRUE(clean.reports.empty());
  close(cleanDescriptor);
}

TEST(ScanPipeline, EmptyFileIsLetThrough) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  filter_test::writeFile(scan.file("empty.txt"), "");
  EXPECT_EQ(0, scan.scanFile("empty.txt"));
  EXPECT_TRUE(scan.reports.empty());
}

// A plain file is read only up to the byte limit of its type; a data-at-rest scan
// reads it to its end.
TEST(ScanPipeline, PlainTextIsReadUpToTheByteLimit) {
  struct Case {
    cf::FileOperation operation;
    size_t reports;
  };
  for (const Case& c : {Case{cf::FILE_OPERATION_TRANSFER, 0}, Case{cf::FILE_OPERATION_DISCOVERY_SCAN, 1}}) {
    SCOPED_TRACE(c.operation);
    PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::VISA)}, {}, c.operation);
    // 41 MiB of text, then a card.
    ASSERT_TRUE(filter_test::shell(scan.dir(),
                                   "yes 'plain words of an ordinary text file' | head -c 42991616 > big.txt && "
                                   "echo ' 4111111111111111 ' >> big.txt"));
    EXPECT_EQ(0, scan.scanFile("big.txt"));
    EXPECT_EQ(c.reports, scan.reports.size());
  }
}

// What a local user can put where a scan request names a file. The path is
// opened as a regular file only; a descriptor is scanned only when it is one
// (whoever opened it answers for links, e.g. by opening it with the requester's
// credentials). Past the byte limit nothing is read. Each call returns at once.
struct HostileScanCase {
  const char* name;
  std::function<int(PipelineScan& scan, const std::string& path)> scan;
  // Kinds this entry point reads on purpose: a whole path names its folders as
  // the requester resolved them, and a descriptor is what its opener chose.
  std::set<qvp_test::HostileFile> read;
};

TEST(ScanPipeline, RefusesWhatIsNotARegularFileAndReadsNothingPastTheLimitAtOnce) {
  using qvp_test::HostileFile;
  const uint64_t byteLimit = 40ull * 1024 * 1024;
  const std::string card = "4111 1111 1111 1111";
  const HostileScanCase cases[] = {
      {"scanFileByPath",
       [](PipelineScan& scan, const std::string& path) {
         scan.context->path = path;
         return cf::scanFileByPath(*scan.context, scan.config());
       },
       {HostileFile::SWAPPED_FOLDER}},
      {"scanFileByDescriptor",
       [](PipelineScan& scan, const std::string& path) {
         // Opened as a careless caller would, yet without blocking on a FIFO.
         const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         EXPECT_GE(fd, 0) << path;
         scan.context->path = path;
         const int result = cf::scanFileByDescriptor(*scan.context, scan.config(), fd);
         close(fd);
         return result;
       },
       {HostileFile::LINK_TO_SECRET, HostileFile::SWAPPED_FOLDER}},
  };
  for (const HostileScanCase& c : cases) {
    for (const HostileFile kind : qvp_test::allHostileFiles()) {
      SCOPED_TRACE(std::string(c.name) + " on " + qvp_test::hostileFileName(kind));
      PipelineScan scan({cardPolicy("Finance", REPORT, ScannerPolicy::VISA)}, {}, cf::FILE_OPERATION_TRANSFER, true);
      const std::string path = qvp_test::makeHostileFile(kind, scan.root().path("/Users/ann"), "Documents/card.txt",
                                                         scan.root().path("/private/var/root"), byteLimit);
      if (kind == HostileFile::OVER_THE_CAP) {
        // A card just past the limit: reading on would find it.
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, card.data(), card.size(), static_cast<off_t>(byteLimit) + 1),
                  static_cast<ssize_t>(card.size()));
        close(fd);
      }
      // A refused file is turned away at once; one read up to the limit takes its
      // time, more so under a sanitizer on loaded cores. Either way a call that
      // blocks never returns.
      const bool reads = kind == HostileFile::OVER_THE_CAP || c.read.count(kind) != 0;
      const int result = qvp_test::returnsWithin<int>(
          std::chrono::seconds((reads ? 10 : 1) * qvp_test::SANITIZER_SLOWDOWN), [&] { return c.scan(scan, path); });
      EXPECT_EQ(result, 0);
      const std::string log = scan.root().logText();
      if (c.read.count(kind) != 0) {
        EXPECT_EQ(scan.reportedTexts(), std::vector<std::string>{card});
        continue;
      }
      EXPECT_TRUE(scan.reports.empty());
      if (kind == HostileFile::OVER_THE_CAP) {
        EXPECT_TRUE(qvp_test::hasWarnLine(log, "Scanned only the first 41943040 of the 41943060 bytes")) << log;
        EXPECT_TRUE(scan.services.ioErrors.empty());
        continue;
      }
      EXPECT_TRUE(qvp_test::hasWarnLine(log, qvp_test::hostileRefusal(kind))) << log;
      EXPECT_EQ(scan.context->lastErrno, EINVAL);
      EXPECT_EQ(scan.services.ioErrors, std::vector<std::string>{"Content Aware Protection"});
    }
  }
}

// The content (and the hash a white list compares) come from the descriptor,
// whatever the path names by now.
TEST(ScanPipeline, DescriptorIsScannedFromItsStartWhateverThePathNamesNow) {
  PipelineScan scan({cardPolicy("Finance", BLOCK, ScannerPolicy::VISA)});
  filter_test::writeFile(scan.file("doc.txt"), prose(5) + VISA + "\n");
  const int fd = open(scan.file("doc.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  filter_test::writeFile(scan.file("clean.txt"), prose(5));
  ASSERT_EQ(rename(scan.file("clean.txt").c_str(), scan.file("doc.txt").c_str()), 0);
  scan.context->path = scan.file("doc.txt");
  EXPECT_EQ(1, cf::scanFileByDescriptor(*scan.context, scan.config(), fd));
  EXPECT_EQ(std::vector<std::string>{VISA}, scan.reportedTexts());
  close(fd);
}

}  // namespace

namespace {

// Lines that are not what they look like to one detector: ids in log lines,
// status words before a number, the digits of an account or card number. Each
// row gives what a policy looking for phones, addresses, IBANs and cards finds.
TEST(ScanPipeline, IdentifiersAndStatusLinesAreNotTakenForPhonesOrAddresses) {
  auto policy = std::make_shared<ScannerPolicy>("Contacts and accounts");
  policy->setScanUsPhone(REPORT);
  policy->setScanIndiaPhone(REPORT);
  policy->setScanPhone(REPORT);
  policy->setScanAddress(REPORT);
  policy->setScanIban(REPORT);
  policy->setScanCc(ScannerPolicy::VISA | (ScannerPolicy::VISA << 1));
  const struct {
    std::string line;
    std::vector<std::string> found;  // type name and text of each finding
  } cases[] = {
      {"ID:9703905715", {}},
      {"id: 9703905715", {}},
      {"user_id:9703905715 session", {}},
      {"Tel: 9703905715", {"phone-number/us 9703905715"}},
      {"call 970-390-5715 today", {"phone-number/us 970-390-5715"}},
      {"STATUS OK 73301", {}},
      {"Tulsa, OK 74103", {"address/us tulsa, ok 74103"}},
      {"IBAN DE89 3704 0044 0532 0130 00 for rent", {"iban de89 3704 0044 0532 0130 00"}},
      {"IBAN DE89370400440532013000 for rent", {"iban de89370400440532013000"}},
      {"IBAN GB29 NWBK 6016 1331 9268 19 paid", {"iban gb29 nwbk 6016 1331 9268 19"}},
      {"IBAN GB29NWBK60161331926819 paid", {"iban gb29nwbk60161331926819"}},
      {"IBAN FR14 2004 1010 0505 0001 3M02 606 paid", {"iban fr14 2004 1010 0505 0001 3m02 606"}},
      {"IBAN NL91 ABNA 0417 1643 00 paid", {"iban nl91 abna 0417 1643 00"}},
      {"IBAN CH93 0076 2011 6238 5295 7 paid", {"iban ch93 0076 2011 6238 5295 7"}},
      {"IBAN BE68 5390 0754 7034 paid", {"iban be68 5390 0754 7034"}},
      {"card 4111 1111 1111 1111 on file", {"credit-card/visa 4111 1111 1111 1111"}},
      {"card 4111-1111-1111-1111 on file", {"credit-card/visa 4111-1111-1111-1111"}},
      {"card 4012888888881881 on file", {"credit-card/visa 4012888888881881"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    PipelineScan scan({policy});
    scan.scanText(PROSE + c.line + "\n" + PROSE);
    std::vector<std::string> found;
    for (const RecordedThreat& report : scan.reports) found.push_back(report.typeName + " " + report.text);
    EXPECT_EQ(found, c.found);
  }
}

}  // namespace

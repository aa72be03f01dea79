#include "src/dlp/cap/FileProperties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RecordedThreat.h"
#include "StoreServices.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "support/TempRoot.h"

namespace {

using cf::FileOperation;
using cf::FilePropertiesCheckOptions;
using cf::ScanContext;
using cf::ScannerConfig;
using cf::ScannerPolicy;

constexpr FilePropertiesCheckOptions ALL_CHECKS{1, 1, 1, 1};
constexpr FilePropertiesCheckOptions NO_CHECKS{0, 0, 0, 0};
constexpr FileOperation TRANSFER = cf::FILE_OPERATION_TRANSFER;
constexpr FileOperation DATA_AT_REST = cf::FILE_OPERATION_DISCOVERY_SCAN;

constexpr std::int64_t MIB = 1048576;

constexpr char PLAIN_TEXT[] = "Quarterly figures, first draft.\n";
constexpr char PDF_START[] = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";

FilePropertiesCheckOptions with(FilePropertiesCheckOptions options, uint8_t FilePropertiesCheckOptions::*check,
                                uint8_t value) {
  options.*check = value;
  return options;
}

std::shared_ptr<ScannerPolicy> makePolicy(const char* name, bool detectsFileTypes) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(cf::CONFIG_ACTION_BLOCK);
  if (detectsFileTypes) {
    policy->applyContentActions([](const char* contentKey, const char* entryKey) -> const char* {
      return entryKey == nullptr && std::strcmp(contentKey, "file-type") == 0 ? "1" : nullptr;
    });
  }
  return policy;
}

// A private root whose log is on before anything logs.
struct LoggedRoot : qvp_test::TempRoot {
  LoggedRoot() { enableLog(); }
};

// Real files below a private root with its log on, host services over a real
// settings store, a configuration with installed policies, monitored types,
// folder and name lists, and a scan of one file whose threat callback records
// every report.
class FilePropertiesTest : public testing::Test {
 protected:
  FilePropertiesTest() : config(&services) {}

  // Writes the file and returns its real path.
  std::string placeFile(const std::string& absolutePath, const std::string& content) {
    root.writeFile(absolutePath, content);
    return root.path(absolutePath);
  }

  // A folder below the root as the policy loader hands it over: lower-cased.
  std::string listedFolder(const std::string& absolutePath) const {
    std::string folder = root.path(absolutePath);
    std::transform(folder.begin(), folder.end(), folder.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folder;
  }

  // Installing policies empties the lists, so they are filled afterwards.
  void install(const std::vector<std::shared_ptr<ScannerPolicy>>& policies) {
    std::vector<ScannerConfig::InstalledPolicy> installed;
    for (const auto& policy : policies) installed.push_back({policy, ""});
    config.installPolicies(installed);
  }
  // Installed policies monitor no type until the types are registered for them
  // all at once, as a load does.
  void monitorTypes(const std::vector<std::shared_ptr<ScannerPolicy>>& policies,
                    const std::vector<std::string>& types) {
    std::map<std::string, cf::ConfigActionType> monitored;
    for (const std::string& type : types) monitored[type] = cf::CONFIG_ACTION_BLOCK;
    for (const auto& policy : policies) config.loadContentTypeSettings(monitored, policy);
    config.buildIndexes();
  }
  void blacklistName(const std::string& ending) {
    ScannerConfig::LoadBeingBuilt(config).fileBlacklist().setBlacklistedFilesList({ending});
  }
  void blacklistFolder(const std::string& absolutePath) {
    ScannerConfig::LoadBeingBuilt(config).locationRules().setBlacklistedLocations({listedFolder(absolutePath)});
  }
  void whitelistFolder(const std::string& absolutePath) {
    ScannerConfig::LoadBeingBuilt(config).locationRules().setWhitelistedLocations({listedFolder(absolutePath)});
  }
  void setting(const char* key, const char* value) { services.store.setOptionString(key, value, false); }

  // A scan of `path` with the configuration's policies.
  void startScan(const std::string& path, FileOperation operation = TRANSFER, bool withCallback = true) {
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    context = std::make_unique<ScanContext>(path, policies, &config, operation,
                                            withCallback ? qvp_test::recordThreat : nullptr, &reports, &services,
                                            cf::ProcessInfo("Finder"), nullptr, nullptr);
    context->fileSize = scannedSize;
  }

  bool check(const std::string& chunk, FilePropertiesCheckOptions options) {
    return cf::checkFileProperties(chunk.data(), chunk.size(), *context, config, options);
  }

  // Scans the file at `absolutePath` with its own content as the first chunk.
  bool checkFile(const std::string& absolutePath, const std::string& content, FilePropertiesCheckOptions options,
                 FileOperation operation = TRANSFER) {
    startScan(placeFile(absolutePath, content), operation);
    return check(root.readFile(absolutePath), options);
  }

  bool logged(const std::string& line) const { return root.logText().find(line) != std::string::npos; }

  LoggedRoot root;
  qvp_test::StoreServices services;
  ScannerConfig config;
  std::vector<qvp_test::RecordedThreat> reports;
  std::unique_ptr<ScanContext> context;
  // The size the front-end measured for the scanned file.
  std::int64_t scannedSize = 0;
};

// --- Blacklisted names ------------------------------------------------------

TEST_F(FilePropertiesTest, BlacklistedNameDecidesBeforeEveryOtherRule) {
  auto policy = makePolicy("Types", true);
  policy->setFileSizeThreshold(1);
  scannedSize = MIB;
  install({policy});
  monitorTypes({policy}, {"text/plain"});
  blacklistFolder("/Users/a/secret");
  whitelistFolder("/Users/a/secret");
  blacklistName(".exe");

  EXPECT_TRUE(checkFile("/Users/a/secret/setup.exe", PLAIN_TEXT, ALL_CHECKS));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("blocked-file/blacklist", reports[0].typeName);
  EXPECT_FALSE(context->whitelisted);
  EXPECT_EQ("", context->mimeType);
}

TEST_F(FilePropertiesTest, BlacklistedNameIsAskedOnlyWhenSwitchedOn) {
  blacklistName(".exe");
  EXPECT_FALSE(checkFile("/Users/a/setup.exe", PLAIN_TEXT,
                         with(ALL_CHECKS, &FilePropertiesCheckOptions::blacklistedNames, 0)));
  EXPECT_EQ("text/plain", context->mimeType);
  EXPECT_TRUE(reports.empty());
}

// --- Blacklisted locations --------------------------------------------------

class BlacklistedLocationOptions : public FilePropertiesTest,
                                   public testing::WithParamInterface<FilePropertiesCheckOptions> {};

// The folder rule is not switched by the options: it runs for every file and
// item, and its report is the only one.
TEST_P(BlacklistedLocationOptions, IsReportedOnceAndEndsTheScan) {
  auto policy = makePolicy("Types", true);
  policy->setFileSizeThreshold(1);
  scannedSize = MIB;
  install({policy});
  monitorTypes({policy}, {"text/plain"});
  blacklistFolder("/Users/a/secret");
  whitelistFolder("/Users/a/secret");
  const std::string path = placeFile("/Users/a/secret/x.txt", PLAIN_TEXT);
  startScan(path);

  EXPECT_TRUE(check(PLAIN_TEXT, GetParam()));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(cf::THREAT_FILE_LEVEL, reports[0].type);
  EXPECT_EQ("file-location/threat", reports[0].typeName);
  EXPECT_EQ(path, reports[0].text);
  EXPECT_EQ("Blacklisted Location", reports[0].policyName);
  EXPECT_EQ("blocked-file", reports[0].ruleName);
  EXPECT_EQ(ACTION_TYPE_BLOCK, reports[0].action);
  EXPECT_EQ(nullptr, reports[0].matchStart);
  EXPECT_FALSE(context->whitelisted);
  EXPECT_EQ("", context->mimeType);
}

INSTANTIATE_TEST_SUITE_P(AllOrNoChecks, BlacklistedLocationOptions, testing::Values(ALL_CHECKS, NO_CHECKS));

class BlacklistedLocationNotifications : public FilePropertiesTest, public testing::WithParamInterface<bool> {};

TEST_P(BlacklistedLocationNotifications, FollowTheFirstPolicy) {
  auto first = makePolicy("First", false);
  first->setHideNotifications(GetParam());
  auto second = makePolicy("Second", false);
  second->setHideNotifications(!GetParam());
  install({first, second});
  blacklistFolder("/Users/a/secret");

  EXPECT_TRUE(checkFile("/Users/a/secret/x.txt", PLAIN_TEXT, ALL_CHECKS));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(GetParam(), reports[0].hideNotifications);
}

INSTANTIATE_TEST_SUITE_P(HiddenOrShown, BlacklistedLocationNotifications, testing::Bool());

class UnreportedBlacklistedLocation : public FilePropertiesTest, public testing::WithParamInterface<FileOperation> {};

// Without a threat callback nothing is reported, so nothing is blocked, and the
// scan of the file ends there in either kind of scan.
TEST_P(UnreportedBlacklistedLocation, DoesNotBlockAndEndsTheChecks) {
  auto policy = makePolicy("Sizes", false);
  policy->setFileSizeThreshold(1);
  scannedSize = MIB;
  install({policy});
  blacklistFolder("/Users/a/secret");
  startScan(placeFile("/Users/a/secret/x.txt", PLAIN_TEXT), GetParam(), false);

  EXPECT_FALSE(check(PLAIN_TEXT, ALL_CHECKS));
  EXPECT_EQ("", context->mimeType);
}

INSTANTIATE_TEST_SUITE_P(TransferAndDataAtRest, UnreportedBlacklistedLocation,
                         testing::Values(TRANSFER, DATA_AT_REST));

struct DataAtRestCase {
  const char* name;
  bool oversized;  // the file reaches the policy's size limit
  bool typeMonitored;
  bool detectingPolicy;
  bool blocked;
  const char* laterReport;  // null: only the folder is reported
};

class DataAtRestAfterBlacklistedLocation : public FilePropertiesTest,
                                           public testing::WithParamInterface<DataAtRestCase> {};

// Discovery records the folder finding and still applies the size and type rules;
// they decide the outcome.
TEST_P(DataAtRestAfterBlacklistedLocation, GoesOnWithTheLaterRules) {
  const DataAtRestCase& c = GetParam();
  auto policy = makePolicy("Policy", c.detectingPolicy);
  if (c.oversized) {
    policy->setFileSizeThreshold(1);
    scannedSize = MIB;
  }
  install({policy});
  if (c.typeMonitored) monitorTypes({policy}, {"text/plain"});
  blacklistFolder("/Users/a/secret");

  EXPECT_EQ(c.blocked, checkFile("/Users/a/secret/x.txt", PLAIN_TEXT, ALL_CHECKS, DATA_AT_REST));
  ASSERT_EQ(c.laterReport != nullptr ? 2u : 1u, reports.size());
  EXPECT_EQ("file-location/threat", reports[0].typeName);
  if (c.laterReport != nullptr) {
    EXPECT_EQ(c.laterReport, reports[1].typeName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataAtRestAfterBlacklistedLocation,
    testing::Values(DataAtRestCase{"NoLaterRuleBlocks", false, false, true, false, nullptr},
                    DataAtRestCase{"SizeBlocks", true, false, false, true, "file-size/threat"},
                    DataAtRestCase{"TypeBlocks", false, true, true, true, "file-type"},
                    DataAtRestCase{"TypeWithoutDetectingPolicy", false, true, false, false, nullptr}),
    [](const testing::TestParamInfo<DataAtRestCase>& info) { return std::string(info.param.name); });

TEST_F(FilePropertiesTest, DataAtRestDetectsTheTypeAfterTheBlacklistedLocation) {
  blacklistFolder("/Users/a/secret");
  EXPECT_FALSE(checkFile("/Users/a/secret/x.txt", PLAIN_TEXT, ALL_CHECKS, DATA_AT_REST));
  EXPECT_EQ("text/plain", context->mimeType);
}

// --- Sub-folders --------------------------------------------------------------

struct SubfolderCase {
  const char* name;
  const char* blacklistSetting;  // null: not set
  const char* whitelistSetting;
  bool blacklisted;  // which list holds /Users/a/secret
  bool blocked;
  bool whitelisted;
};

class SubfolderSettings : public FilePropertiesTest, public testing::WithParamInterface<SubfolderCase> {};

TEST_P(SubfolderSettings, DecideWhetherAFolderCoversTheFoldersBelowIt) {
  const SubfolderCase& c = GetParam();
  if (c.blacklistSetting != nullptr) setting("blacklist.subfolders", c.blacklistSetting);
  if (c.whitelistSetting != nullptr) setting("whitelist.subfolders", c.whitelistSetting);
  if (c.blacklisted) {
    blacklistFolder("/Users/a/secret");
  } else {
    whitelistFolder("/Users/a/secret");
  }

  EXPECT_EQ(c.blocked, checkFile("/Users/a/secret/b/x.txt", PLAIN_TEXT, ALL_CHECKS));
  EXPECT_EQ(c.blocked ? 1u : 0u, reports.size());
  EXPECT_EQ(c.whitelisted, context->whitelisted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubfolderSettings,
    testing::Values(SubfolderCase{"BlacklistUnset", nullptr, "1", true, false, false},
                    SubfolderCase{"BlacklistOff", "0", "1", true, false, false},
                    SubfolderCase{"BlacklistOn", "1", nullptr, true, true, false},
                    SubfolderCase{"BlacklistOtherValue", "2", "1", true, false, false},
                    SubfolderCase{"WhitelistUnset", "1", nullptr, false, false, false},
                    SubfolderCase{"WhitelistOn", nullptr, "1", false, false, true},
                    SubfolderCase{"WhitelistOtherValue", "1", "2", false, false, false}),
    [](const testing::TestParamInfo<SubfolderCase>& info) { return std::string(info.param.name); });

TEST_F(FilePropertiesTest, WithoutHostServicesFoldersCoverNoSubfolders) {
  ScannerConfig bare(nullptr);
  ScannerConfig::LoadBeingBuilt(bare).locationRules().setWhitelistedLocations({listedFolder("/Users/a/public")});
  setting("whitelist.subfolders", "1");

  startScan(placeFile("/Users/a/public/x.txt", PLAIN_TEXT));
  EXPECT_FALSE(cf::checkFileProperties(PLAIN_TEXT, sizeof PLAIN_TEXT - 1, *context, bare, ALL_CHECKS));
  EXPECT_TRUE(context->whitelisted);

  startScan(placeFile("/Users/a/public/b/x.txt", PLAIN_TEXT));
  EXPECT_FALSE(cf::checkFileProperties(PLAIN_TEXT, sizeof PLAIN_TEXT - 1, *context, bare, ALL_CHECKS));
  EXPECT_FALSE(context->whitelisted);
}

// --- Whitelisted locations -----------------------------------------------------

TEST_F(FilePropertiesTest, WhitelistedLocationLetsTheFileThroughWithoutFurtherChecks) {
  auto policy = makePolicy("Types", true);
  policy->setFileSizeThreshold(1);
  scannedSize = MIB;
  install({policy});
  monitorTypes({policy}, {"text/plain"});
  whitelistFolder("/Users/a/public");

  EXPECT_FALSE(checkFile("/Users/a/public/x.txt", PLAIN_TEXT, ALL_CHECKS));
  EXPECT_TRUE(context->whitelisted);
  EXPECT_EQ("", context->mimeType);
  EXPECT_TRUE(reports.empty());
}

TEST_F(FilePropertiesTest, WhitelistedLocationIsAskedOnlyWhenSwitchedOn) {
  auto policy = makePolicy("Sizes", false);
  policy->setFileSizeThreshold(1);
  scannedSize = MIB;
  install({policy});
  whitelistFolder("/Users/a/public");

  EXPECT_TRUE(checkFile("/Users/a/public/x.txt", PLAIN_TEXT,
                        with(ALL_CHECKS, &FilePropertiesCheckOptions::whitelistedLocation, 0)));
  EXPECT_FALSE(context->whitelisted);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("file-size/threat", reports[0].typeName);
}

// --- File size -----------------------------------------------------------------

TEST_F(FilePropertiesTest, FileSizeDecidesBeforeTheTypeIsDetected) {
  auto policy = makePolicy("Sizes", false);
  policy->setFileSizeThreshold(1);
  scannedSize = MIB;
  install({policy});
  EXPECT_TRUE(checkFile("/Users/a/x.txt", PLAIN_TEXT, ALL_CHECKS));
  EXPECT_EQ("", context->mimeType);

  EXPECT_FALSE(checkFile("/Users/a/x.txt", PLAIN_TEXT, with(ALL_CHECKS, &FilePropertiesCheckOptions::fileSize, 0)));
  EXPECT_EQ("text/plain", context->mimeType);
}

// --- Type detection --------------------------------------------------------------

struct DetectionCase {
  const char* name;
  const char* path;
  const char* itemName;
  const char* mimeType;
};

class TypeDetection : public FilePropertiesTest, public testing::WithParamInterface<DetectionCase> {};

// The chunk is the current item's, so the item's name, not the container's,
// guides the detection.
TEST_P(TypeDetection, NamesTheItemElseTheFile) {
  const DetectionCase& c = GetParam();
  startScan(placeFile(c.path, PLAIN_TEXT));
  context->itemName = c.itemName;
  EXPECT_FALSE(check(PLAIN_TEXT, ALL_CHECKS));
  EXPECT_EQ(c.mimeType, context->mimeType);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeDetection,
    testing::Values(DetectionCase{"File", "/Users/a/drawing.dxf", "", "application/x-dxf"},
                    DetectionCase{"ItemOverFile", "/Users/a/drawing.dxf", "readme.txt", "text/plain"},
                    DetectionCase{"ItemInArchive", "/Users/a/drawings.zip", "drawing.dxf", "application/x-dxf"}),
    [](const testing::TestParamInfo<DetectionCase>& info) { return std::string(info.param.name); });

struct DocumentTypeCase {
  const char* name;
  const char* before;
  const char* after;
};

class DocumentType : public FilePropertiesTest, public testing::WithParamInterface<DocumentTypeCase> {};

// The first real type found inside an archive stands for the archive.
TEST_P(DocumentType, TakesTheFirstRealType) {
  startScan(placeFile("/Users/a/x.txt", PLAIN_TEXT));
  context->documentMimeType = GetParam().before;
  EXPECT_FALSE(check(PLAIN_TEXT, NO_CHECKS));
  EXPECT_EQ("text/plain", context->mimeType);
  EXPECT_EQ(GetParam().after, context->documentMimeType);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentType,
    testing::Values(DocumentTypeCase{"Unknown", "", "text/plain"},
                    DocumentTypeCase{"Zip", "application/zip", "text/plain"},
                    DocumentTypeCase{"Rar", "application/x-rar", "text/plain"},
                    DocumentTypeCase{"Pdf", "application/pdf", "application/pdf"},
                    DocumentTypeCase{"Tar", "application/x-tar", "application/x-tar"}),
    [](const testing::TestParamInfo<DocumentTypeCase>& info) { return std::string(info.param.name); });

// --- Blocked types -----------------------------------------------------------------

TEST_F(FilePropertiesTest, BlockedTypeIsAskedOnlyWhenSwitchedOn) {
  auto policy = makePolicy("Types", true);
  install({policy});
  monitorTypes({policy}, {"text/plain"});
  EXPECT_FALSE(checkFile("/Users/a/x.txt", PLAIN_TEXT,
                         with(ALL_CHECKS, &FilePropertiesCheckOptions::blockedFileType, 0)));
  EXPECT_EQ("text/plain", context->mimeType);
  EXPECT_TRUE(checkFile("/Users/a/x.txt", PLAIN_TEXT, ALL_CHECKS));
}

struct DocumentTextCase {
  const char* name;
  const char* documentType;
  const char* item;
  bool blocked;
  bool skipLogged;
};

class TextInsideADocument : public FilePropertiesTest, public testing::WithParamInterface<DocumentTextCase> {};

// Text extracted from a PDF, Word or PowerPoint file is plain text by nature
// and is not held against the document; a text member of an archive is a file
// of its own.
TEST_P(TextInsideADocument, GetsATypeCheckOnlyOutsidePdfWordAndPowerPoint) {
  const DocumentTextCase& c = GetParam();
  auto policy = makePolicy("Types", true);
  install({policy});
  monitorTypes({policy}, {"text/plain", "application/pdf"});
  startScan(placeFile("/Users/a/container", PDF_START));
  context->documentMimeType = c.documentType;
  context->itemName = "part";

  EXPECT_EQ(c.blocked, check(c.item, ALL_CHECKS));
  EXPECT_EQ(c.skipLogged, logged("DEBUG  Skipping mime type check for the 'text' content of the original file"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextInsideADocument,
    testing::Values(DocumentTextCase{"Pdf", "application/pdf", PLAIN_TEXT, false, true},
                    DocumentTextCase{"Word", "application/msword", PLAIN_TEXT, false, true},
                    DocumentTextCase{"PowerPoint", "application/vnd.ms-powerpoint", PLAIN_TEXT, false, true},
                    DocumentTextCase{"Zip", "application/zip", PLAIN_TEXT, true, false},
                    DocumentTextCase{"Ooxml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                     PLAIN_TEXT, true, false},
                    DocumentTextCase{"PdfInsidePdf", "application/pdf", PDF_START, true, false}),
    [](const testing::TestParamInfo<DocumentTextCase>& info) { return std::string(info.param.name); });

struct TypePolicyCase {
  const char* name;
  std::vector<bool> detecting;
  bool typeMonitored;
  bool blocked;
};

class TypeCheckPolicies : public FilePropertiesTest, public testing::WithParamInterface<TypePolicyCase> {};

TEST_P(TypeCheckPolicies, NeedAPolicyThatDetectsFileTypes) {
  const TypePolicyCase& c = GetParam();
  std::vector<std::shared_ptr<ScannerPolicy>> policies;
  for (bool detecting : c.detecting) policies.push_back(makePolicy("Policy", detecting));
  install(policies);
  if (c.typeMonitored) monitorTypes(policies, {"application/pdf"});

  EXPECT_EQ(c.blocked, checkFile("/Users/a/x.pdf", PDF_START, ALL_CHECKS));
  EXPECT_EQ("application/pdf", context->mimeType);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeCheckPolicies,
    testing::Values(TypePolicyCase{"NoPolicies", {}, true, false},
                    TypePolicyCase{"NoneDetects", {false, false}, true, false},
                    TypePolicyCase{"SecondDetects", {false, true}, true, true},
                    TypePolicyCase{"TypeNotMonitored", {true}, false, false}),
    [](const testing::TestParamInfo<TypePolicyCase>& info) { return std::string(info.param.name); });

// --- Which kind of text ----------------------------------------------------------

// C++ that libmagic calls C and the text classifier C++.
constexpr char CPLUSPLUS[] =
    "#include <vector>\n#include <string>\n"
    "int main() { std::vector<std::string> names; names.push_back(\"a\"); return names.size(); }\n";

struct TextRuleCase {
  const char* name;
  const char* monitored;  // null: none
  const char* ignored;    // null: none
  const char* ruleFileType;  // a rule pack's file type; null: no rule pack
  cf::TextCategories categories;
  const char* detected;
};

class TextRules : public FilePropertiesTest, public testing::WithParamInterface<TextRuleCase> {};

// Only a rule that names a text type makes it matter which kind of text a file
// is; without one the classifier is not asked and libmagic's answer stands. Nor
// are libmagic's text search tests asked while no rule names a type that only
// they give: the C++ (libmagic's "text/x-c" by such a test) is then plain text.
TEST_P(TextRules, DecideWhetherTextIsClassified) {
  const TextRuleCase& c = GetParam();
  auto policy = makePolicy("Types", true);
  install({policy});
  if (c.monitored != nullptr) monitorTypes({policy}, {c.monitored});
  const ScannerConfig::LoadBeingBuilt filling(config);
  if (c.ignored != nullptr) filling.ignoredMimes().setIgnoredMimesList({c.ignored});
  if (c.ruleFileType != nullptr) {
    ASSERT_TRUE(filling.rulePack().parseRule(
        std::string("<Pack><Rules><FileType id=\"types\"><Group><T>") + c.ruleFileType +
        "</T></Group></FileType></Rules></Pack>"));
  }

  EXPECT_EQ(c.categories, config.textCategories());
  checkFile("/Users/a/item", CPLUSPLUS, NO_CHECKS);
  EXPECT_EQ(c.detected, context->mimeType);
}

constexpr cf::TextCategories PLAIN_UNLESS_MARKED = cf::TextCategories::PLAIN_UNLESS_MARKED;

INSTANTIATE_TEST_SUITE_P(
    Cases, TextRules,
    testing::Values(
        TextRuleCase{"NoRules", nullptr, nullptr, nullptr, PLAIN_UNLESS_MARKED, "text/plain"},
        TextRuleCase{"OtherMonitoredType", "application/pdf", nullptr, nullptr, PLAIN_UNLESS_MARKED, "text/plain"},
        // A type that a test the screen for UTF-8 text cannot rule out gives:
        // texts are asked, with the tests whose types a reader reads or whose
        // match may leave a text plain (the C source test among them).
        TextRuleCase{"MonitoredTypeTheScreenCannotTell", "application/x-dbf", nullptr, nullptr,
                     cf::TextCategories::READ_TYPES_ONLY, "text/x-c"},
        TextRuleCase{"IgnoredTypeTheScreenCannotTell", nullptr, "application/x-dbf", nullptr,
                     cf::TextCategories::READ_TYPES_ONLY, "text/x-c"},
        TextRuleCase{"MonitoredPlainText", "text/plain", nullptr, nullptr, cf::TextCategories::CLASSIFY,
                     "text/x-c++"},
        TextRuleCase{"MonitoredTextMajorType", "text/*", nullptr, nullptr, cf::TextCategories::CLASSIFY,
                     "text/x-c++"},
        TextRuleCase{"IgnoredSourceType", nullptr, "text/x-c", nullptr, cf::TextCategories::CLASSIFY, "text/x-c++"},
        TextRuleCase{"IgnoredOtherType", nullptr, "image/png", nullptr, PLAIN_UNLESS_MARKED, "text/plain"},
        TextRuleCase{"RulePackTextType", nullptr, nullptr, "text/html", cf::TextCategories::CLASSIFY, "text/x-c++"},
        TextRuleCase{"RulePackOtherType", nullptr, nullptr, "application/pdf", PLAIN_UNLESS_MARKED, "text/plain"},
        TextRuleCase{"MonitoredScriptType", "application/javascript", nullptr, nullptr, cf::TextCategories::SKIP,
                     "text/x-c"},
        TextRuleCase{"MonitoredApplicationMajorType", "application/*", nullptr, nullptr, cf::TextCategories::SKIP,
                     "text/x-c"},
        TextRuleCase{"IgnoredScriptType", nullptr, "application/javascript", nullptr, cf::TextCategories::SKIP,
                     "text/x-c"},
        TextRuleCase{"RulePackScriptType", nullptr, nullptr, "application/javascript", cf::TextCategories::SKIP,
                     "text/x-c"}),
    [](const testing::TestParamInfo<TextRuleCase>& info) { return std::string(info.param.name); });

// --- Scanners side by side ---------------------------------------------------------

// Two scanners type their files at the same time, each with its own scan, the
// classifier included; each gets the answers it gets alone. Run under the thread
// sanitizer this also shows that they share no typing state.
TEST_F(FilePropertiesTest, TwoScannersTypeAtOnce) {
  auto policy = makePolicy("Types", true);
  install({policy});
  monitorTypes({policy}, {"text/x-python"});
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/Users/a/main.cpp", CPLUSPLUS},
      {"/Users/a/report.pdf", PDF_START},
      {"/Users/a/parse", "def parse(lines):\n    result = {}\n    for line in lines:\n"
                         "        key, _, value = line.partition(\"=\")\n        result[key] = value\n"
                         "    return result\n"},
      {"/Users/a/notes.txt", std::string(PLAIN_TEXT) + PLAIN_TEXT + PLAIN_TEXT},
  };
  std::vector<std::string> paths;
  std::vector<std::string> alone;
  for (const auto& file : files) {
    paths.push_back(placeFile(file.first, file.second));
    startScan(paths.back());
    check(file.second, ALL_CHECKS);
    alone.push_back(context->mimeType);
  }
  ASSERT_EQ("text/x-python", alone[2]);

  cf::PolicySet policies;
  config.getPoliciesList(policies);
  std::vector<int> mismatches(2, 0);
  std::vector<std::thread> scanners;
  for (size_t s = 0; s < mismatches.size(); ++s) {
    scanners.emplace_back([&, s] {
      for (size_t i = 0; i < 40; ++i) {
        const size_t f = (i + s) % files.size();
        ScanContext scan(paths[f], policies, &config, TRANSFER, nullptr, nullptr, &services,
                         cf::ProcessInfo("Finder"), nullptr, nullptr);
        cf::checkFileProperties(files[f].second.data(), files[f].second.size(), scan, config, NO_CHECKS);
        if (scan.mimeType != alone[f]) ++mismatches[s];
      }
    });
  }
  for (auto& scanner : scanners) scanner.join();
  EXPECT_EQ(0, mismatches[0]);
  EXPECT_EQ(0, mismatches[1]);
}

}  // namespace

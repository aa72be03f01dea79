#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RecordedThreat.h"
#include "SoapValueFixture.h"
#include "StoreServices.h"
#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/BrowserAppNames.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerConfig;
using cf::ScannerPolicy;
using qvp_test::soapList;
using qvp_test::SoapValue;

// A policy that reports what the detectors named by content key find, so that a
// search goes on after each report.
std::shared_ptr<ScannerPolicy> makePolicy(const char* name, const std::vector<std::string>& reportedKeys = {}) {
  auto policy = std::make_shared<ScannerPolicy>(name);
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->applyContentActions([&reportedKeys](const char* contentKey, const char* entryKey) -> const char* {
    if (entryKey != nullptr) return nullptr;
    for (const std::string& key : reportedKeys) {
      if (key == contentKey) return "2";
    }
    return nullptr;
  });
  return policy;
}

// One entry of an application list with channels: a map with "code" and "channel".
std::string appEntry(const std::string& code, const std::string& channel) {
  return "<item><item><key>code</key><value>" + code + "</value></item><item><key>channel</key><value>" + channel +
         "</value></item></item>";
}

// One entry of a dictionary-file list: a map of the fields given.
std::string fileEntry(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string xml = "<item><value>";
  for (const auto& field : fields) {
    xml += "<item><key>" + field.first + "</key><value>" + field.second + "</value></item>";
  }
  return xml + "</value></item>";
}

struct LoggedRoot : qvp_test::TempRoot {
  LoggedRoot() { enableLog(); }
};

// A private root with its log on, host services over a real settings store and
// a configuration that the loaders fill; searches record every report.
class ScannerConfigLists : public testing::Test {
 protected:
  ScannerConfigLists() : config(&services) {}

  bool logged(const std::string& line) const { return root.logText().find(line) != std::string::npos; }
  std::size_t timesLogged(const std::string& line) const {
    const std::string log = root.logText();
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }

  // Freezes what the loaders filed into `target`, as the end of a load does, and
  // runs `text` through its keywords for `policy`.
  std::vector<qvp_test::RecordedThreat> searchIn(ScannerConfig& target, const std::shared_ptr<ScannerPolicy>& policy,
                                                 const std::string& text) {
    target.buildIndexes();
    std::vector<qvp_test::RecordedThreat> reports;
    cf::ScanContext context("/Users/a/x.txt", cf::PolicySet{policy}, &target, cf::FILE_OPERATION_TRANSFER,
                            qvp_test::recordThreat, &reports, &services, cf::ProcessInfo("Finder"), nullptr,
                            nullptr);
    target.wordListSearch(text.data(), text.size(), context);
    return reports;
  }
  std::vector<qvp_test::RecordedThreat> search(const std::shared_ptr<ScannerPolicy>& policy,
                                               const std::string& text) {
    return searchIn(config, policy, text);
  }

  // A file below the root holding `content`; its real path.
  std::string placeFile(const std::string& absolutePath, const std::string& content) {
    root.writeFile(absolutePath, content);
    return root.path(absolutePath);
  }

  static std::string md5Of(const std::string& path) {
    const qvp_test::RunResult md5 = qvp_test::runToEnd("/usr/bin/md5sum", {path});
    EXPECT_EQ(0, md5.exitCode);
    return md5.output.substr(0, 32);
  }

  // `plain` encrypted into `encrypted` as stored dictionaries are.
  static void encrypt(const std::string& plain, const std::string& encrypted, const std::string& keyHex,
                      const std::string& ivHex) {
    const qvp_test::RunResult result = qvp_test::runToEnd(
        "/usr/bin/openssl", {"enc", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex, "-in", plain, "-out", encrypted});
    ASSERT_EQ(0, result.exitCode);
  }

  LoggedRoot root;
  qvp_test::StoreServices services;
  ScannerConfig config;
  // The policy's reader, as a load hands it to each loader.
  cf::soap_map::Reader reader;
};

// --- Word lists and dictionaries -------------------------------------------------

TEST_F(ScannerConfigLists, WordListEntriesBecomeKeywordsOfThePolicy) {
  auto policy = makePolicy("Words", {"wordlist"});
  SoapValue list(soapList({"alpha", "beta gamma"}));
  EXPECT_TRUE(config.loadWordList(reader, list.element(), policy));
  EXPECT_TRUE(logged("Loaded 2 words from the word list."));

  const auto reports = search(policy, "an alpha and a beta gamma ray");
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ("alpha", reports[0].text);
  EXPECT_EQ("beta gamma", reports[1].text);
}

TEST_F(ScannerConfigLists, NullWordListStillGivesTheDetectorsKeywords) {
  auto policy = makePolicy("Mail", {"e-mail"});
  EXPECT_FALSE(config.loadWordList(reader, nullptr, policy));
  EXPECT_TRUE(logged("Loaded 0 words from the word list."));

  const auto reports = search(policy, "write to ann.lee@example.com today");
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("e-mail", reports[0].typeName);
}

TEST_F(ScannerConfigLists, DictionaryListLoadsTheDefinedOnesAndRecordsEveryName) {
  auto policy = makePolicy("Words", {"wordlist"});
  SoapValue names(soapList({"A", "B"}));
  config.setDocumentDictionaries({{"A", "alpha\nomega\n"}});
  std::vector<std::string> recorded{"stale"};

  EXPECT_TRUE(config.loadDictionaryList(reader, names.element(), policy, recorded));
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), recorded);
  EXPECT_EQ(1u, timesLogged("Loaded 2 words from the word list."));
  EXPECT_EQ(1u, timesLogged("words from the word list."));

  const auto reports = search(policy, "alpha to omega");
  EXPECT_EQ(2u, reports.size());
}

TEST_F(ScannerConfigLists, NullDictionaryListRecordsNoName) {
  std::vector<std::string> recorded{"stale"};
  EXPECT_TRUE(config.loadDictionaryList(reader, nullptr, makePolicy("Words"), recorded));
  EXPECT_TRUE(recorded.empty());
}

// --- Stored dictionary files -------------------------------------------------------

constexpr char DICTIONARY_WORDS[] = "alpha\nbeta\n";

TEST_F(ScannerConfigLists, FileNamedByItsOwnMd5IsReadPlain) {
  const std::string plain = placeFile("/dict/plain", DICTIONARY_WORDS);
  const std::string named = placeFile("/dict/" + md5Of(plain), DICTIONARY_WORDS);
  auto policy = makePolicy("Words", {"wordlist"});

  EXPECT_TRUE(config.loadDictionaryItems(named.c_str(), cf::WORD_CATEGORY_DICTIONARY, policy, "D"));
  EXPECT_TRUE(logged("Loaded 2 words from the word list."));
  EXPECT_EQ(2u, search(policy, "alpha beta").size());
}

TEST_F(ScannerConfigLists, FileUnderAnotherNameIsReadThroughTheEncryptedStream) {
  const std::string plain = placeFile("/dict/plain", DICTIONARY_WORDS);
  const std::string stored = root.path("/dict/0123456789abcdef0123456789abcdef");
  encrypt(plain, stored, qvp::DefaultQvpEncryptedStream::BUILT_IN_KEY_HEX,
          qvp::DefaultQvpEncryptedStream::BUILT_IN_IV_HEX);
  ASSERT_NE(md5Of(plain), md5Of(stored));
  auto policy = makePolicy("Words", {"wordlist"});

  EXPECT_TRUE(config.loadDictionaryItems(stored.c_str(), cf::WORD_CATEGORY_DICTIONARY, policy, "D"));
  EXPECT_TRUE(logged("Loaded 2 words from the word list."));
  EXPECT_EQ(2u, search(policy, "alpha beta").size());
}

TEST_F(ScannerConfigLists, EncryptedFileIsReadWithTheKeyOfTheSettings) {
  const std::string key = "00112233445566778899aabbccddeeff";
  const std::string iv = "ffeeddccbbaa99887766554433221100";
  services.store.setOptionString(qvp::DefaultQvpEncryptedStream::KEY_OPTION, key.c_str(), false);
  services.store.setOptionString(qvp::DefaultQvpEncryptedStream::IV_OPTION, iv.c_str(), false);
  const std::string plain = placeFile("/dict/plain", DICTIONARY_WORDS);
  const std::string withSettingsKey = root.path("/dict/settings-key");
  const std::string withBuiltInKey = root.path("/dict/built-in-key");
  encrypt(plain, withSettingsKey, key, iv);
  encrypt(plain, withBuiltInKey, qvp::DefaultQvpEncryptedStream::BUILT_IN_KEY_HEX,
          qvp::DefaultQvpEncryptedStream::BUILT_IN_IV_HEX);
  auto policy = makePolicy("Words", {"wordlist"});

  EXPECT_TRUE(config.loadDictionaryItems(withSettingsKey.c_str(), cf::WORD_CATEGORY_DICTIONARY, policy, "D"));
  EXPECT_EQ(2u, search(policy, "alpha beta").size());

  ScannerConfig other(&services);
  other.loadDictionaryItems(withBuiltInKey.c_str(), cf::WORD_CATEGORY_DICTIONARY, policy, "D");
  EXPECT_TRUE(searchIn(other, policy, "alpha beta").empty());
}

TEST_F(ScannerConfigLists, ComplianceListsAreAlwaysReadPlain) {
  const std::string path = placeFile("/dict/hipaa-drugs.txt", "aspirin\nibuprofen\nparacetamol\n");
  for (cf::WordCategory category :
       {cf::WORD_CATEGORY_HIPAA_DRUGS, cf::WORD_CATEGORY_HIPAA_DISEASES, cf::WORD_CATEGORY_HIPAA_COMPANIES}) {
    SCOPED_TRACE(category);
    EXPECT_TRUE(config.loadDictionaryItems(path.c_str(), category, makePolicy("Health"), ""));
  }
  EXPECT_EQ(3u, timesLogged("Loaded 3 words from the word list."));
}

TEST_F(ScannerConfigLists, UnreadableDictionaryFileLoadsNothing) {
  const std::string missing = root.path("/dict/missing");
  EXPECT_FALSE(config.loadDictionaryItems(missing.c_str(), cf::WORD_CATEGORY_DICTIONARY, makePolicy("Words"), "D"));
  EXPECT_TRUE(logged("Could not open file " + missing + " for reading"));
}

// --- Dictionary-file lists ---------------------------------------------------------

TEST_F(ScannerConfigLists, FilesListStopsAtTheFirstIncompleteEntry) {
  SoapValue list("<value>" + fileEntry({{"name", "first"}, {"hash", "h1"}, {"link", "https://x/1"}}) +
                 fileEntry({{"name", "second"}, {"link", "https://x/2"}}) +
                 fileEntry({{"name", "third"}, {"hash", "h3"}, {"link", "https://x/3"}}) + "</value>");
  EXPECT_FALSE(config.loadFilesList(reader, list.element(), makePolicy("Words")));
  EXPECT_TRUE(logged("Trying to load dictionary first, hash is h1"));
  EXPECT_EQ(reader.damage(), "its \"files-list\": its entry 2 has no \"hash\"");
  EXPECT_FALSE(logged("Trying to load dictionary second"));
  EXPECT_FALSE(logged("Trying to load dictionary third"));
}

struct MissingFieldCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> fields;
  const char* damage;
};

class FilesListField : public ScannerConfigLists, public testing::WithParamInterface<MissingFieldCase> {};

TEST_P(FilesListField, MissingOrEmptyEndsTheList) {
  SoapValue list("<value>" + fileEntry(GetParam().fields) + "</value>");
  EXPECT_FALSE(config.loadFilesList(reader, list.element(), makePolicy("Words")));
  EXPECT_EQ(reader.damage(), GetParam().damage);
  EXPECT_FALSE(logged("Trying to load dictionary"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilesListField,
    testing::Values(MissingFieldCase{"NoName",
                                     {{"hash", "h"}, {"link", "l"}},
                                     "its \"files-list\": its entry 1 has no \"name\""},
                    MissingFieldCase{"EmptyHash",
                                     {{"name", "n"}, {"hash", ""}, {"link", "l"}},
                                     "its \"files-list\": its entry 1 has no \"hash\""},
                    MissingFieldCase{"NoLink", {{"name", "n"}, {"hash", "h"}},
                                     "its \"files-list\": its entry 1 has no \"link\""},
                    MissingFieldCase{"HashInAnElement",
                                     {{"name", "n"}, {"hash", "<b>h</b>"}, {"link", "l"}},
                                     "its \"files-list\": its entry 1: its \"hash\" holds the element \"b\" where "
                                     "text belongs"}),
    [](const testing::TestParamInfo<MissingFieldCase>& info) { return std::string(info.param.name); });

TEST_F(ScannerConfigLists, NullFilesListIsComplete) {
  EXPECT_TRUE(config.loadFilesList(reader, nullptr, makePolicy("W")));
}

// --- Users ---------------------------------------------------------------------------

TEST_F(ScannerConfigLists, UsersKeepEmptyEntriesAndAreAppended) {
  SoapValue list("<value><item>ann</item><item/><item><value>bob</value></item></value>");
  std::vector<std::string> users{"earlier"};
  EXPECT_TRUE(config.loadUsers(reader, list.element(), users));
  EXPECT_EQ((std::vector<std::string>{"earlier", "ann", "", "bob"}), users);
}

TEST_F(ScannerConfigLists, NullUsersListLeavesTheUsers) {
  std::vector<std::string> users{"earlier"};
  EXPECT_FALSE(config.loadUsers(reader, nullptr, users));
  EXPECT_EQ((std::vector<std::string>{"earlier"}), users);
}

// --- Applications ----------------------------------------------------------------------

TEST_F(ScannerConfigLists, PlainApplicationListControlsFileTransfers) {
  auto policy = makePolicy("Apps");
  SoapValue list(soapList({"Safari", "Mail"}));
  EXPECT_EQ(cf::CHANNEL_FILE_TRANSFER, config.loadAppList(reader, list.element(), policy, false));
  EXPECT_TRUE(logged("Loaded 2 apps from the apps list. (channels: x1)"));
  ASSERT_TRUE(config.getAppPolicies("safari", nullptr).has_value());
  const auto policies = config.getAppPolicies("Mail", nullptr);
  ASSERT_TRUE(policies.has_value());
  ASSERT_EQ(1u, policies->size());
  EXPECT_EQ(policy, policies->front());
}

TEST_F(ScannerConfigLists, NullApplicationListContributesNoChannel) {
  EXPECT_EQ(0u, config.loadAppList(reader, nullptr, makePolicy("Apps"), false));
  EXPECT_EQ(0u, config.loadAppList(reader, nullptr, makePolicy("Apps"), true));
  EXPECT_FALSE(logged("apps from the apps list"));
}

struct ChannelCase {
  const char* name;
  const char* rizezeEnable;  // null: not set
  cf::TransferChannels result;
  bool proxiesAdded;
};

class ApplicationChannels : public ScannerConfigLists, public testing::WithParamInterface<ChannelCase> {};

TEST_P(ApplicationChannels, FollowTheEnabledChannels) {
  const ChannelCase& c = GetParam();
  if (c.rizezeEnable != nullptr) services.store.setOptionString("rizeze.enable", c.rizezeEnable, false);
  config.installPolicies({});
  SoapValue list("<value>" + appEntry("Finder", "1") + appEntry("Uploader", "2") + "</value>");

  EXPECT_EQ(c.result, config.loadAppList(reader, list.element(), makePolicy("Apps"), true));
  std::vector<std::string> expected{"Uploader"};
  if (c.proxiesAdded) {
    for (const std::string& proxy : qvp::getWebProxyAppNames()) expected.push_back(proxy);
  }
  std::vector<std::string> onNetwork = config.getAppsForChannel(cf::CHANNEL_NETWORK_FIRST);
  std::sort(onNetwork.begin(), onNetwork.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, onNetwork);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplicationChannels,
                         testing::Values(ChannelCase{"NetworkDlpOff", nullptr, 1, false},
                                         ChannelCase{"NetworkDlpOtherValue", "2", 1, false},
                                         ChannelCase{"NetworkDlpOn", "1", 3, true}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// --- Regular expressions and white-listed files ---------------------------------------------

TEST_F(ScannerConfigLists, RepeatedRegularExpressionsAreFiledOnce) {
  SoapValue list(soapList({"a |&&| x", "b", "a |&&| x"}));
  EXPECT_TRUE(config.loadRegularExpressions(reader, list.element(), makePolicy("Expressions", {"regex"})));
  EXPECT_TRUE(logged("Loaded 2 regular expressions"));
}

TEST_F(ScannerConfigLists, NullRegularExpressionListStillLogsItsCount) {
  EXPECT_TRUE(config.loadRegularExpressions(reader, nullptr, makePolicy("Expressions")));
  EXPECT_TRUE(logged("Loaded 0 regular expressions"));
}

TEST_F(ScannerConfigLists, WhitelistedFilesOfEveryPolicyAreKept) {
  const std::string first = placeFile("/Users/a/report.docx", "report");
  const std::string second = placeFile("/Users/a/plan.txt", "plan");
  SoapValue firstList(soapList({"report.docx|" + md5Of(first)}));
  SoapValue secondList(soapList({"plan.txt|" + md5Of(second)}));
  EXPECT_TRUE(config.loadWhitelistedCapFiles(reader, firstList.element()));
  EXPECT_TRUE(config.loadWhitelistedCapFiles(reader, secondList.element()));
  EXPECT_TRUE(config.loadWhitelistedCapFiles(reader, nullptr));

  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    cf::ScanContext context(path, cf::PolicySet(), &config, cf::FILE_OPERATION_TRANSFER, nullptr, nullptr, nullptr,
                            cf::ProcessInfo("Finder"), nullptr, nullptr);
    EXPECT_TRUE(config.isFileWhitelisted(context));
  }
}

}  // namespace

#include "src/dlp/cap/Dictionaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/FileDownloader.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/EncryptedFileWriter.h"
#include "src/util/OptionsStore.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "StoreServices.h"

namespace {

using cf::DictionaryFileInfo;
using cf::ScannerConfig;
using cf::ScannerPolicy;
using qvp::DefaultQvpEncryptedStream;
using qvp_test::TempRoot;

const std::time_t NOW = 1700000000;
const char LINK[] = "https://files.example/dictionary";
const char WORDS[] = "invoice\nledger\n";

// One call of the test downloader.
struct DownloadCall {
  std::string url;
  std::string destination;
  const qvp::OptionsStore* options;
  long timeoutSeconds;
  bool useProxy;
  bool encrypt;
};

// What the test downloader serves (url -> body) and what it was asked.
std::map<std::string, std::string> g_served;
std::vector<DownloadCall> g_calls;

// Serves the bodies of g_served the way the agent's downloader stores them: a new
// file of mode 0600, in the encrypted-stream format under the key of the settings
// when asked. Any other url fails.
bool serveFromMap(const std::string& url, const std::string& destination, const qvp::OptionsStore* options,
                  long timeoutSeconds, bool useProxy, bool encrypt) {
  g_calls.push_back({url, destination, options, timeoutSeconds, useProxy, encrypt});
  const auto served = g_served.find(url);
  if (served == g_served.end()) return false;
  if (encrypt) {
    DefaultQvpEncryptedStream::Key key = DefaultQvpEncryptedStream::builtInKey();
    if (options != nullptr && !DefaultQvpEncryptedStream::keyFromSettings(*options, key)) return false;
    return qvp::EncryptedFileWriter::writeFile(destination, served->second, key);
  }
  const int descriptor = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (descriptor < 0) return false;
  const bool written = write(descriptor, served->second.data(), served->second.size()) ==
                       static_cast<ssize_t>(served->second.size());
  close(descriptor);
  return written;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string modeOf(const std::string& path) {
  const qvp_test::RunResult result = qvp_test::runToEnd("/usr/bin/stat", {"-c", "%a", path});
  return result.exitCode == 0 ? result.output.substr(0, result.output.find('\n')) : "";
}

void setAge(const std::string& path, long seconds) {
  ASSERT_EQ(0, qvp_test::runToEnd("/usr/bin/touch", {"-d", "@" + std::to_string(NOW - seconds), path}).exitCode);
}

std::time_t mtimeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mtime : 0;
}

// Host services that remember what they were told about network shares.
class RecordingServices : public qvp_test::StoreServices {
 public:
  void setScanNetworkSharesRequired(bool required) override { told.push_back(required); }
  std::vector<bool> told;
};

class DictionariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_served.clear();
    g_calls.clear();
    cf::setFileDownloader(&serveFromMap);
    cf::setDictionaryClock([] { return NOW; });
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
    config_.getSettingsDir(settings_);
    ASSERT_FALSE(settings_.empty());
    dictionaries_ = settings_ + "dictionaries/";
  }

  void TearDown() override {
    cf::setFileDownloader(nullptr);
    cf::setDictionaryClock(nullptr);
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }

  qvp::OptionsStore& store() { return services_.store; }

  // A dictionary file as a download stores it: encrypted under the settings' key.
  void storeDictionary(const std::string& hash, const std::string& words) {
    qvp_test::makeDirectories(dictionaries_);
    DefaultQvpEncryptedStream::Key key;
    ASSERT_TRUE(DefaultQvpEncryptedStream::keyFromSettings(store(), key));
    ASSERT_TRUE(qvp::EncryptedFileWriter::writeFile(dictionaries_ + hash, words, key));
  }

  std::string option(const char* key) {
    std::string value;
    store().getOptionString(key, value, "");
    return value;
  }

  TempRoot root_;
  // Before the settings store, whose first lines would otherwise find logging off.
  std::string logFile_ = root_.enableLog();
  RecordingServices services_;
  ScannerConfig config_{&services_};
  std::shared_ptr<const ScannerPolicy> policy_ = std::make_shared<ScannerPolicy>("Dictionaries");
  std::string settings_;
  std::string dictionaries_;
};

// --- Custom dictionaries -------------------------------------------------------------------------

TEST_F(DictionariesTest, StoredDictionaryIsLoadedWithoutDownloadAndMarkedUsedNow) {
  storeDictionary("d41d8c", WORDS);
  setAge(dictionaries_ + "d41d8c", 5 * 86400);
  for (const std::string link : {"", LINK}) {
    EXPECT_TRUE(cf::loadDictionaryFile(config_, {"Finance", "d41d8c", link}, policy_)) << link;
  }
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(NOW, mtimeOf(dictionaries_ + "d41d8c"));
}

TEST_F(DictionariesTest, MissingDictionaryWithoutLinkIsSkipped) {
  EXPECT_FALSE(cf::loadDictionaryFile(config_, {"Finance", "abc", ""}, policy_));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(contains(root_.logText(), "Dictionary file link is missing, skip adding it"));
  EXPECT_FALSE(root_.exists("/private/etc/qvp/dictionaries/abc"));
}

TEST_F(DictionariesTest, NewDictionaryIsDownloadedOnceEncryptedUnderTheHostKey) {
  // A key of the settings' own, so the built-in one would not read the file.
  store().setOptionString(DefaultQvpEncryptedStream::KEY_OPTION, "00112233445566778899aabbccddeeff", false);
  store().setOptionString(DefaultQvpEncryptedStream::IV_OPTION, "ffeeddccbbaa99887766554433221100", false);
  g_served[LINK] = WORDS;

  EXPECT_TRUE(cf::loadDictionaryFile(config_, {"Finance", "abc", LINK}, policy_));
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(LINK, g_calls[0].url);
  EXPECT_EQ(dictionaries_ + "abc", g_calls[0].destination);
  EXPECT_EQ(&store(), g_calls[0].options);
  EXPECT_EQ(30, g_calls[0].timeoutSeconds);
  EXPECT_FALSE(g_calls[0].useProxy);
  EXPECT_TRUE(g_calls[0].encrypt);
  EXPECT_NE(WORDS, root_.readFile("/private/etc/qvp/dictionaries/abc")) << "stored encrypted";
  EXPECT_EQ("600", modeOf(dictionaries_ + "abc")) << "as written: only root reads it";
  EXPECT_EQ("700", modeOf(settings_ + "dictionaries"));
  EXPECT_EQ(NOW, mtimeOf(dictionaries_ + "abc"));
  const std::string log = root_.logText();
  EXPECT_TRUE(contains(log, std::string("New dictionary Finance, download link is ") + LINK));
  EXPECT_TRUE(contains(log, "Trying to download dictionary to location: " + dictionaries_ + "abc"));
  EXPECT_TRUE(contains(log, "Dictionary file was downloaded successfully"));

  // The hash names the content: it is never fetched again.
  EXPECT_TRUE(cf::loadDictionaryFile(config_, {"Finance", "abc", LINK}, policy_));
  EXPECT_EQ(1u, g_calls.size());
}

TEST_F(DictionariesTest, FailedDictionaryDownloadTriesTwiceWithoutProxy) {
  EXPECT_FALSE(cf::loadDictionaryFile(config_, {"Finance", "abc", LINK}, policy_));
  ASSERT_EQ(2u, g_calls.size());
  for (const DownloadCall& call : g_calls) {
    EXPECT_EQ(30, call.timeoutSeconds);
    EXPECT_FALSE(call.useProxy);
    EXPECT_TRUE(call.encrypt);
  }
  EXPECT_FALSE(root_.exists("/private/etc/qvp/dictionaries/abc"));
}

TEST_F(DictionariesTest, HashThatIsNotOneFileNameIsRefusedBeforeAnything) {
  g_served[LINK] = WORDS;
  const std::vector<std::string> hashes = {"../x", "a/b", "..", ".", "", std::string("ab\0cd", 5), "/abs"};
  for (const std::string& hash : hashes) {
    EXPECT_FALSE(cf::loadDictionaryFile(config_, {"Finance", hash, LINK}, policy_)) << hash;
  }
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FALSE(root_.exists("/private/etc/qvp/dictionaries"));
  EXPECT_TRUE(contains(root_.logText(), "Dictionary 'Finance' has an invalid hash '../x', skip adding it"));
}

TEST_F(DictionariesTest, DictionaryWithoutSettingsFolderIsSkipped) {
  ScannerConfig bare(nullptr);
  g_served[LINK] = WORDS;
  EXPECT_FALSE(cf::loadDictionaryFile(bare, {"Finance", "abc", LINK}, policy_));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(DictionariesTest, DownloadDictionaryFileRefusesPathWithoutFolder) {
  g_served[LINK] = WORDS;
  EXPECT_FALSE(cf::downloadDictionaryFile("abc", LINK, &store()));
  EXPECT_FALSE(cf::downloadDictionaryFile(nullptr, LINK, &store()));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(contains(root_.logText(), "Invalid destination ('abc'), returning"));
}

TEST_F(DictionariesTest, DownloadDictionaryFileCreatesOneFolderLevelOnly) {
  g_served[LINK] = WORDS;
  const std::string deep = settings_ + "one/two/abc";
  EXPECT_FALSE(cf::downloadDictionaryFile(deep.c_str(), LINK, &store()));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(contains(root_.logText(), "Failed to create folder: " + settings_ + "one/two/"));

  const std::string shallow = settings_ + "one/abc";
  EXPECT_TRUE(cf::downloadDictionaryFile(shallow.c_str(), LINK, &store()));
  EXPECT_EQ("700", modeOf(settings_ + "one"));
  EXPECT_EQ("600", modeOf(shallow));
}

TEST_F(DictionariesTest, SecondDictionaryAttemptUsesProxyOnlyWhenAskedAndSettingsGiven) {
  struct Case {
    const qvp::OptionsStore* options;
    bool retryThroughProxy;
    bool secondUsesProxy;
  };
  const Case cases[] = {{&store(), true, true}, {&store(), false, false}, {nullptr, true, false}};
  const std::string path = dictionaries_ + "abc";
  for (const Case& c : cases) {
    g_calls.clear();
    EXPECT_FALSE(cf::downloadDictionaryFile(path.c_str(), "https://missing.example/", c.options, c.retryThroughProxy));
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_FALSE(g_calls[0].useProxy);
    EXPECT_EQ(c.secondUsesProxy, g_calls[1].useProxy);
    EXPECT_EQ(c.options, g_calls[1].options);
  }
}

// --- Clean-up of unused dictionaries --------------------------------------------------------------

TEST_F(DictionariesTest, FirstPolicyLoadRemovesDictionariesUnusedForMoreThanADay) {
  const std::map<std::string, bool> stays = {
      {"fresh", true}, {"day-old", true}, {"stale", false}, {"sub/day-old", true}, {"sub/deeper/stale", false}};
  for (const auto& file : stays) {
    root_.writeFile("/private/etc/qvp/dictionaries/" + file.first, WORDS);
    const bool fresh = file.first == "fresh";
    setAge(dictionaries_ + file.first, fresh ? 0 : file.second ? 86400 : 86401);
  }
  cf::onCapPolicyLoad(config_, &services_);
  for (const auto& file : stays) {
    EXPECT_EQ(file.second, root_.exists("/private/etc/qvp/dictionaries/" + file.first)) << file.first;
  }
  EXPECT_TRUE(
      contains(root_.logText(), "Found old dictionary file: " + dictionaries_ + "stale. Trying to remove it..."));

  // Later loads of the same process remove nothing, however old.
  setAge(dictionaries_ + "fresh", 10 * 86400);
  cf::onCapPolicyLoad(config_, &services_);
  EXPECT_TRUE(root_.exists("/private/etc/qvp/dictionaries/fresh"));
}

TEST_F(DictionariesTest, DictionaryUsedByTheLoadSurvivesTheCleanUp) {
  storeDictionary("abc", WORDS);
  setAge(dictionaries_ + "abc", 3 * 86400);
  EXPECT_TRUE(cf::loadDictionaryFile(config_, {"Finance", "abc", ""}, policy_));
  cf::onCapPolicyLoad(config_, &services_);
  EXPECT_TRUE(root_.exists("/private/etc/qvp/dictionaries/abc"));
}

TEST_F(DictionariesTest, CleanUpWithoutDictionariesFolderDoesNothing) {
  cf::removeOldDictionaryFiles(config_);
  ScannerConfig bare(nullptr);
  cf::removeOldDictionaryFiles(bare);
  EXPECT_FALSE(contains(root_.logText(), "opendir failed"));
}

// --- Compliance word lists ------------------------------------------------------------------------

TEST_F(DictionariesTest, ComplianceListWithUnchangedHashIsLoadedWithoutDownload) {
  store().checkOptionChanged(cf::HIPAA_DRUGS_FILE, "H1");
  root_.writeFile("/private/etc/qvp/hipaa_drugs.txt", "aspirin\n");
  cf::loadHipaaSettings(config_, cf::WORD_CATEGORY_HIPAA_DRUGS, "H1", LINK, policy_);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ("H1", option(cf::HIPAA_DRUGS_FILE));
  EXPECT_FALSE(contains(root_.logText(), "Could not open file"));
}

TEST_F(DictionariesTest, ComplianceListWithoutHashIsLoadedWithoutDownload) {
  store().checkOptionChanged(cf::HIPAA_DISEASES_FILE, "H1");
  cf::loadHipaaSettings(config_, cf::WORD_CATEGORY_HIPAA_DISEASES, "", LINK, policy_);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ("H1", option(cf::HIPAA_DISEASES_FILE));
  const std::string log = root_.logText();
  EXPECT_TRUE(contains(log, "Hash of the file is missing"));
  // The reader is asked all the same, and reports the missing file.
  EXPECT_TRUE(contains(log, "Could not open file " + settings_ + "hipaa_diseases.txt"));
}

TEST_F(DictionariesTest, ChangedComplianceHashFetchesThePlainList) {
  g_served[LINK] = "Acme Health\n";
  cf::loadHipaaSettings(config_, cf::WORD_CATEGORY_HIPAA_COMPANIES, "H2", LINK, policy_);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(settings_ + "hipaa_companies.txt", g_calls[0].destination);
  EXPECT_EQ(nullptr, g_calls[0].options);
  EXPECT_EQ(30, g_calls[0].timeoutSeconds);
  EXPECT_FALSE(g_calls[0].useProxy);
  EXPECT_FALSE(g_calls[0].encrypt);
  EXPECT_EQ("Acme Health\n", root_.readFile("/private/etc/qvp/hipaa_companies.txt"));
  EXPECT_EQ("600", modeOf(settings_ + "hipaa_companies.txt")) << "as written: only root reads it";
  EXPECT_EQ("H2", option(cf::HIPAA_COMPANIES_FILE));
  const std::string log = root_.logText();
  EXPECT_TRUE(contains(log, "Hipaa file: 'hipaa_companies.txt' hash is changed"));
  EXPECT_TRUE(contains(log, std::string("Hipaa 'hipaa_companies.txt' download link is ") + LINK));
}

TEST_F(DictionariesTest, ComplianceDownloadFailingTwiceClearsHashesForARetry) {
  store().checkOptionChanged(cf::HIPAA_DRUGS_FILE, "H0");
  store().checkOptionChanged("cf_hash", "policy-hash");
  cf::loadHipaaSettings(config_, cf::WORD_CATEGORY_HIPAA_DRUGS, "H1", LINK, policy_);
  ASSERT_EQ(2u, g_calls.size());
  EXPECT_EQ(30, g_calls[0].timeoutSeconds);
  EXPECT_EQ(1, g_calls[1].timeoutSeconds);
  EXPECT_FALSE(g_calls[1].useProxy);
  EXPECT_FALSE(g_calls[1].encrypt);
  EXPECT_EQ("", option(cf::HIPAA_DRUGS_FILE));
  EXPECT_EQ("", option("cf_hash"));

  // The next load with the same hash tries again, and succeeds on the retry's server.
  g_served[LINK] = "aspirin\n";
  cf::loadHipaaSettings(config_, cf::WORD_CATEGORY_HIPAA_DRUGS, "H1", LINK, policy_);
  EXPECT_EQ(3u, g_calls.size());
  EXPECT_EQ("H1", option(cf::HIPAA_DRUGS_FILE));
  EXPECT_EQ("aspirin\n", root_.readFile("/private/etc/qvp/hipaa_drugs.txt"));

  // The hashes were saved, not only kept in memory.
  qvp::OptionsStore reread;
  std::string saved;
  reread.getOptionString(cf::HIPAA_DRUGS_FILE, saved, "");
  EXPECT_EQ("H1", saved);
}

TEST_F(DictionariesTest, ChangedComplianceHashWithoutLinkFailsAndIsRetried) {
  cf::loadHipaaSettings(config_, cf::WORD_CATEGORY_HIPAA_DRUGS, "H1", "", policy_);
  EXPECT_TRUE(contains(root_.logText(), "Hipaa file download link is missing"));
  EXPECT_EQ(2u, g_calls.size());
  EXPECT_EQ("", option(cf::HIPAA_DRUGS_FILE));
}

TEST_F(DictionariesTest, ComplianceListsNeedAComplianceCategoryAndHostServices) {
  g_served[LINK] = "aspirin\n";
  for (cf::WordCategory category : {cf::WORD_CATEGORY_WORD_LIST, cf::WORD_CATEGORY_DICTIONARY,
                                    static_cast<cf::WordCategory>(5)}) {
    cf::loadHipaaSettings(config_, category, "H1", LINK, policy_);
  }
  ScannerConfig bare(nullptr);
  cf::loadHipaaSettings(bare, cf::WORD_CATEGORY_HIPAA_DRUGS, "H1", LINK, policy_);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ("", option(cf::HIPAA_DRUGS_FILE));
}

// --- After a policy load ---------------------------------------------------------------------------

ScannerPolicy::TransferInfo transferWith(cf::ConfigActionType ScannerPolicy::TransferInfo::*field) {
  ScannerPolicy::TransferInfo transfer;
  if (field != nullptr) transfer.*field = cf::CONFIG_ACTION_BLOCK;
  return transfer;
}

void install(ScannerConfig& config, const ScannerPolicy::TransferInfo& transfer) {
  auto policy = std::make_shared<ScannerPolicy>("Loaded");
  policy->setTransferInfo(transfer);
  config.installPolicies({{policy, ""}});
}

TEST_F(DictionariesTest, LoadWithoutPoliciesLeavesTheDiscoveryCacheAlone) {
  cf::onCapPolicyLoad(config_, &services_);
  EXPECT_FALSE(scan_persist::PersistentScanCache::exists());
  EXPECT_EQ(std::vector<bool>{false}, services_.told);
}

TEST_F(DictionariesTest, LoadWithPoliciesCreatesTheCacheAndStartsItOnlyForOcrOrTraffic) {
  struct Case {
    const char* name;
    cf::ConfigActionType ScannerPolicy::TransferInfo::*field;
    bool ocr;
    bool started;
    bool shares;
  };
  const Case cases[] = {
      {"plain policy", nullptr, false, false, false},
      {"network shares", &ScannerPolicy::TransferInfo::networkShares, false, false, true},
      {"network traffic", &ScannerPolicy::TransferInfo::networkTraffic, false, true, false},
      {"OCR enabled", nullptr, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
    services_.told.clear();
    store().setOptionInt("ocr.enable", c.ocr ? 1 : 0, false);
    install(config_, transferWith(c.field));
    cf::onCapPolicyLoad(config_, &services_);
    ASSERT_TRUE(scan_persist::PersistentScanCache::exists());
    EXPECT_EQ(c.started, scan_persist::PersistentScanCache::instance()->isStarted());
    EXPECT_EQ(std::vector<bool>{c.shares}, services_.told);
  }
}

TEST_F(DictionariesTest, LoadWithoutHostServicesTellsNobody) {
  ScannerConfig bare(nullptr);
  install(bare, transferWith(&ScannerPolicy::TransferInfo::networkShares));
  cf::onCapPolicyLoad(bare, nullptr);
  EXPECT_TRUE(scan_persist::PersistentScanCache::exists());
  EXPECT_FALSE(scan_persist::PersistentScanCache::instance()->isStarted());
  EXPECT_TRUE(services_.told.empty());
}

}  // namespace

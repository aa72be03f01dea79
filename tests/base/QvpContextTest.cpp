#include "src/base/QvpContext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "app/DeviceEventData.h"
#include "db/DbTestSupport.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "kext/QvpKextClient.h"
#include "src/base/CapScanCallback.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/server/QvpCommunicationMonitor.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"
#include "src/dlp/cap/data_at_rest/ScanJobsDatabase.h"
#include "src/util/Base64.h"
#include "src/util/InstanceIds.h"
#include "support/DeviceListener.h"
#include "support/EnvironmentSetting.h"
#include "support/EventsLogHarness.h"
#include "support/NotifierListener.h"
#include "support/OtherUser.h"
#include "support/PluggedDevices.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"
#include "tests/dlp/cap/DiscoveryServiceSupport.h"

namespace {

using qvp::QvpContext;
using qvp_test::countOf;

const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";

class Context : public ::testing::Test {
 protected:
  void SetUp() override {
    root.enableLog();
    // A known primary interface: the MAC is found at once, without retries.
    qvp_platform::setEthernetInterfaces({"02:fc:00:00:00:01"});
    qvp::detail::resetInstanceIdRefresh();
    qvp::g_generatedSerialNumberForInternalDevices.clear();
  }
  void TearDown() override { qvp_platform::useSystemEthernetInterfaces(); }

  bool logHas(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
  size_t logCount(const std::string& text) const { return countOf(root.logText(), text); }

  qvp_test::TempRoot root;
  qvp_test::PluggedDevices plugged;
};

TEST_F(Context, InitialisesWithTheKernelExtensionAndTheDatabase) {
  {
    QvpContext context;
    ASSERT_TRUE(context.initialize()) << root.logText();
    EXPECT_TRUE(context.kextClient().isConnected());
    EXPECT_TRUE(context.database().isConnected());
    EXPECT_EQ(qvp::g_generatedSerialNumberForInternalDevices, "02fc00000001") << "the MAC without '-'";
    EXPECT_EQ(access(root.path(DATABASE_FILE).c_str(), F_OK), 0) << "the main database under the root";
  }
  EXPECT_FALSE(logHas("ERROR  Failed to connect to the"));
  EXPECT_FALSE(logHas("Failed to load the list of rights"));
  EXPECT_TRUE(logHas("The QVP context is about to be destroyed."));
}

// A kill during a save leaves its temporary file beside the saved file; the next
// start removes it, and keeps the saved file.
TEST_F(Context, StartRemovesTheTemporaryFilesOfSavesAKillCutShort) {
  root.writeFile("/private/etc/qvp/options.ini", "refreshinterval=60\n");
  root.writeFile("/private/etc/qvp/options.ini.tmp-Ab3dE6gH", "refreshinterval=6");
  root.writeFile("/private/etc/qvp/reprovision.db.tmp-x1Y2z3W4", "part of a policy");
  root.writeFile("/etc/qvp/rizeze/rizeze_settings.json.tmp-x1Y2z3W4", "{\"par");
  QvpContext context;
  ASSERT_TRUE(context.initialize()) << root.logText();
  EXPECT_FALSE(root.exists("/private/etc/qvp/options.ini.tmp-Ab3dE6gH"));
  EXPECT_FALSE(root.exists("/private/etc/qvp/reprovision.db.tmp-x1Y2z3W4"));
  EXPECT_FALSE(root.exists("/etc/qvp/rizeze/rizeze_settings.json.tmp-x1Y2z3W4"));
  EXPECT_EQ(context.options().getOptionInt("refreshinterval", 0), 60);
  EXPECT_EQ(logCount("of a write that did not finish"), 3u) << root.logText();
}

// The network-DLP folder is the setup tool's too, which may be saving its own
// files while the daemon starts: only the daemon's own file's leftovers go.
TEST_F(Context, StartLeavesTheSetupToolsTemporaryFilesAlone) {
  root.writeFile("/etc/qvp/rizeze/rizeze_settings.json.tmp-x1Y2z3W4", "{\"par");
  root.writeFile("/etc/qvp/rizeze/ca.key.tmp-Ab3dE6gH", "a key being saved");
  root.writeFile("/etc/qvp/rizeze/pf.rules.tmp-Ab3dE6gH", "rules being saved");
  QvpContext context;
  ASSERT_TRUE(context.initialize()) << root.logText();
  EXPECT_FALSE(root.exists("/etc/qvp/rizeze/rizeze_settings.json.tmp-x1Y2z3W4"));
  EXPECT_TRUE(root.exists("/etc/qvp/rizeze/ca.key.tmp-Ab3dE6gH"));
  EXPECT_TRUE(root.exists("/etc/qvp/rizeze/pf.rules.tmp-Ab3dE6gH"));
}

TEST_F(Context, FailsWhenTheDatabaseCannotOpen) {
  // The database's path is a folder: no database can be opened there.
  qvp_test::makeDirectories(root.path(DATABASE_FILE));
  QvpContext context;
  EXPECT_FALSE(context.initialize());
  EXPECT_TRUE(logHas("ERROR  Failed to connect to the database. [")) << root.logText();
  EXPECT_FALSE(context.kextClient().isConnected()) << "the kernel-extension connection is closed again";
  EXPECT_FALSE(context.database().isConnected());
  EXPECT_TRUE(qvp::g_generatedSerialNumberForInternalDevices.empty()) << "nothing after the failed step runs";
}

// A database folder that a user controls, as the user leaves it before a start.
struct UserControlledFolder {
  const char* name;
  const char* folder;  // of the database named by db_path
  void (*prepare)(const qvp_test::TempRoot& root);
  const char* why;  // the level refused, below the root
};

const UserControlledFolder USER_CONTROLLED_FOLDERS[] = {
    {"RootsFolderUnderAUserOwnedParent", "/Users/alice/db",
     [](const qvp_test::TempRoot& root) {
       qvp_test::makeDirectories(root.path("/Users/alice/db"));
       ASSERT_EQ(chmod(root.path("/Users/alice/db").c_str(), 0700), 0);
       ASSERT_EQ(chown(root.path("/Users/alice").c_str(), qvp_test::OTHER_USER_ID, qvp_test::OTHER_USER_ID), 0);
     },
     "/Users/alice\" belongs to user 65534"},
    // Root's folder was renamed by the owner of its parent, who made their own
    // in its place, with a database open to everyone.
    {"FolderSwappedAfterTheSettingWasTaken", "/private/var/db/qvp",
     [](const qvp_test::TempRoot& root) {
       qvp_test::makeDirectories(root.path("/private/var/db/qvp"));
       ASSERT_EQ(qvp_test::runSqliteTool(root.path("/private/var/db/qvp/events.db"), "create table bait (a);"), "");
       ASSERT_EQ(chmod(root.path("/private/var/db/qvp/events.db").c_str(), 0666), 0);
       for (const char* level : {"/private/var/db/qvp", "/private/var/db/qvp/events.db"}) {
         ASSERT_EQ(chown(root.path(level).c_str(), qvp_test::OTHER_USER_ID, qvp_test::OTHER_USER_ID), 0);
       }
       ASSERT_EQ(chmod(root.path("/private/var/db/qvp").c_str(), 0777), 0);
     },
     "/private/var/db/qvp\" belongs to user 65534 or others may write to it"},
};

void PrintTo(const UserControlledFolder& folder, std::ostream* out) { *out << folder.name; }

class DatabaseFolder : public Context, public ::testing::WithParamInterface<UserControlledFolder> {};

// The main database is opened only in a folder that is root's all the way up,
// checked at every start: a folder a user can rename or write into is refused,
// nothing in it is opened, and the default database serves instead.
TEST_P(DatabaseFolder, AUserControlledOneIsRefusedAtStartAndNothingInItOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's folders need root";
  GetParam().prepare(root);
  const std::string database = root.path(std::string(GetParam().folder) + "/events.db");
  root.writeFile(SETTINGS_FILE, "db_path=" + database + "\n");
  struct stat before = {};
  const bool existed = lstat(database.c_str(), &before) == 0;
  {
    QvpContext context;
    ASSERT_TRUE(context.initialize()) << root.logText();
    EXPECT_TRUE(context.database().isConnected());
  }
  const std::string log = root.logText();
  EXPECT_NE(log.find("ERROR  Database path \"" + database + "\" refused: \"" + root.path("") + GetParam().why +
                     "; using \"" + root.path(DATABASE_FILE) + "\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Connecting database: " + database), std::string::npos) << log;
  struct stat after = {};
  EXPECT_EQ(lstat(database.c_str(), &after) == 0, existed) << "nothing made in the refused folder";
  if (existed) {
    EXPECT_EQ(after.st_mode, before.st_mode) << "the user's file keeps its mode";
    EXPECT_EQ(after.st_uid, qvp_test::OTHER_USER_ID);
    EXPECT_EQ(qvp_test::runSqliteTool(database, "select name from sqlite_master;"), "bait\n");
  }
  EXPECT_EQ(access(root.path(DATABASE_FILE).c_str(), F_OK), 0) << "the default database serves";
}

INSTANTIATE_TEST_SUITE_P(Context, DatabaseFolder, ::testing::ValuesIn(USER_CONTROLLED_FOLDERS),
                         [](const ::testing::TestParamInfo<UserControlledFolder>& info) { return info.param.name; });

TEST_F(Context, FailsWithoutTheKernelExtension) {
  // The extension admits one user client at a time: this one takes the place.
  qvp::QvpKextClient other;
  ASSERT_TRUE(other.isConnected());
  {
    QvpContext context;
    EXPECT_FALSE(context.initialize());
    EXPECT_FALSE(context.database().isConnected()) << "the database is closed again";
  }
  EXPECT_TRUE(logHas("ERROR  Failed to connect to the kernel extension. [")) << root.logText();
  EXPECT_FALSE(logHas("Failed to connect to the database."));
  EXPECT_TRUE(other.isConnected()) << "the other client keeps its connection";
}

TEST_F(Context, DestructionIsLoggedBeforeTheMembersGo) {
  {
    QvpContext context;
    ASSERT_TRUE(context.initialize());
  }
  const std::string log = root.logText();
  const size_t destroyed = log.find("The QVP context is about to be destroyed.");
  ASSERT_NE(destroyed, std::string::npos);
  // The rights-deploy worker stops with the rights list, after the note; the
  // options store, built before it, commits later still.
  const size_t queueStopped = log.find("stopping the event queue thread", destroyed);
  const size_t optionsGone = log.find("Destroying the options store.", destroyed);
  EXPECT_NE(queueStopped, std::string::npos) << log;
  EXPECT_NE(optionsGone, std::string::npos) << log;
  EXPECT_LT(queueStopped, optionsGone) << log;
}

// Starts the agent under a common umask and checks that what it keeps in its
// settings folder is root's alone: the folder, the settings, the database and its
// journal, and the certificate.
void expectSettingsFolderClosedToOtherUsers(const qvp_test::TempRoot& root) {
  const char FOLDER[] = "/private/etc/qvp/";
  qvp_test::UmaskSetting mask(022);
  // Every folder above the settings folder lets everyone through, so only the
  // settings folder itself can stop another user.
  ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
  root.writeFile("/private/etc/readable-by-all", "x", 0644);

  QvpContext context;
  ASSERT_TRUE(context.initialize()) << root.logText();
  ASSERT_TRUE(context.options().storeCertificate("LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tClBFTQo=", "pass phrase"));
  std::string certificate;
  context.options().getOptionString("ws_certpath", certificate, "");
  ASSERT_TRUE(context.options().commit());
  // The journal lives while a write transaction is open.
  ASSERT_TRUE(context.database().beginTransaction());
  ASSERT_TRUE(context.database().executeUpdate("insert into cf_list values (1,'a');"));

  const std::string database = root.path(DATABASE_FILE);
  const std::vector<std::string> kept = {root.path(SETTINGS_FILE), database, database + "-journal", certificate};
  struct stat status = {};
  ASSERT_EQ(stat(root.path(FOLDER).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  for (const std::string& file : kept) {
    ASSERT_EQ(stat(file.c_str(), &status), 0) << file;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << file;
  }

  std::vector<std::string> tried = kept;
  tried.insert(tried.begin(), root.path(FOLDER));
  tried.push_back(root.path("/private/etc/readable-by-all"));
  const std::optional<std::vector<int>> opened = qvp_test::openAsOtherUser(tried);
  EXPECT_TRUE(context.database().commitTransaction());
  if (!opened) GTEST_SKIP() << "another user can be taken only when the tests run as root";
  for (size_t i = 0; i + 1 < tried.size(); ++i) EXPECT_EQ((*opened)[i], EACCES) << tried[i];
  EXPECT_EQ(opened->back(), 0) << "the other user opens what everyone may read";
}

TEST_F(Context, FirstStartKeepsTheSettingsFolderFromOtherLocalUsers) {
  expectSettingsFolderClosedToOtherUsers(root);
}

TEST_F(Context, StartClosesASettingsFolderThatAnEarlierVersionLeftWide) {
  root.writeFile(SETTINGS_FILE, "ws_port=443\n", 0644);
  ASSERT_EQ(chmod(root.path("/private/etc/qvp").c_str(), 0755), 0);
  // The command-line tool creates the file as SQLite does by itself.
  qvp_test::runSqliteTool(root.path(DATABASE_FILE), "create table t (a);");
  ASSERT_EQ(chmod(root.path(DATABASE_FILE).c_str(), 0644), 0);
  expectSettingsFolderClosedToOtherUsers(root);
  EXPECT_TRUE(logHas("INFO   Made private: " + root.path("/private/etc/qvp/") + " (mode was 0755) [")) << root.logText();
  EXPECT_TRUE(logHas("INFO   Made private: " + root.path(DATABASE_FILE) + " (mode was 0644) [")) << root.logText();
}

}  // namespace

namespace {

// A scripted cloud lookup service: each try takes the next answer; the waits
// between tries are counted, not slept.
struct ScriptedLookup {
  struct Answer {
    int result;
    unsigned status;
    int found;
    const char* server;
    const char* port;
  };
  std::vector<Answer> answers;
  std::vector<std::string> userCodes;
  std::vector<std::string> bases;
  std::vector<unsigned> sleeps;

  QvpContext::CloudLookup install() {
    QvpContext::CloudLookup lookup;
    lookup.lookup = [this](const char* userCode, int* found, char* server, size_t serverSize, char* port,
                           size_t portSize, unsigned* httpStatus, const char* base) {
      userCodes.push_back(userCode);
      bases.push_back(base ? base : "<null>");
      const Answer answer = userCodes.size() <= answers.size() ? answers[userCodes.size() - 1] : Answer{0, 0, 0, "", ""};
      *found = answer.found;
      snprintf(server, serverSize, "%s", answer.server);
      snprintf(port, portSize, "%s", answer.port);
      *httpStatus = answer.status;
      return answer.result;
    };
    lookup.waitSeconds = [this](unsigned seconds) {
      sleeps.push_back(seconds);
      return true;
    };
    return lookup;
  }
};

std::string settingOf(QvpContext& context, const char* key) {
  std::string value;
  context.options().getOptionString(key, value, "<absent>");
  return value;
}

}  // namespace

TEST_F(Context, CloudLookupRunsOnlyForCloudUserCodes) {
  struct Case {
    const char* message;
    const char* userCode;
    std::vector<ScriptedLookup::Answer> answers;
    size_t tries;
    const char* server;
    const char* port;
  };
  const Case cases[] = {
      {"3 characters: no lookup, the stored server is used", "abc", {{1, 200, 1, "cloud.example", "8443"}}, 0,
       "stored.example", "443"},
      {"a 2xx answer naming a server", "abcd", {{1, 200, 1, "cloud.example", "8443"}}, 1, "cloud.example", "8443"},
      {"an answer naming no server ends the tries", "abcd", {{1, 200, 0, "", ""}}, 1, "stored.example", "443"},
      {"failures are retried", "abcde", {{0, 0, 0, "", ""}, {0, 503, 0, "", ""}, {1, 204, 1, "third.example", "1"}},
       3, "third.example", "1"},
  };
  for (const Case& c : cases) {
    qvp_test::TempRoot caseRoot;
    caseRoot.writeFile(SETTINGS_FILE, std::string("UserCode=") + c.userCode +
                                          "\nws_server=stored.example\nws_port=443\n");
    ScriptedLookup scripted;
    scripted.answers = c.answers;
    QvpContext context;
    context.setCloudLookup(scripted.install());
    ASSERT_TRUE(context.initialize()) << c.message;
    EXPECT_EQ(scripted.userCodes.size(), c.tries) << c.message;
    EXPECT_EQ(scripted.sleeps, std::vector<unsigned>(c.tries == 0 ? 0 : c.tries - 1, 3)) << c.message;
    EXPECT_EQ(settingOf(context, "ws_server"), c.server) << c.message;
    EXPECT_EQ(settingOf(context, "ws_port"), c.port) << c.message;
    ASSERT_NE(context.serverClient(), nullptr);
    EXPECT_EQ(context.serverClient()->url(), std::string("https://") + c.server + "/ws/webservice.php") << c.message;
    EXPECT_EQ(context.serverClient()->port(), atol(c.port)) << c.message;
    // The answer holds for this run: options.ini keeps the stored server.
    EXPECT_NE(caseRoot.readFile(SETTINGS_FILE).find("ws_server=stored.example"), std::string::npos) << c.message;
  }
}

TEST_F(Context, CloudLookupThatNeverAnswersTriesTenTimes) {
  root.writeFile(SETTINGS_FILE, "UserCode=abcd\nclientcheck_url=http://lookup.example\nws_server=stored.example\n");
  ScriptedLookup scripted;
  QvpContext context;
  context.setCloudLookup(scripted.install());
  ASSERT_TRUE(context.initialize());
  EXPECT_EQ(scripted.userCodes, std::vector<std::string>(10, "abcd"));
  EXPECT_EQ(scripted.bases, std::vector<std::string>(10, "http://lookup.example"));
  EXPECT_EQ(scripted.sleeps, std::vector<unsigned>(10, 3)) << "the tenth failure is followed by a wait too";
  EXPECT_TRUE(logHas("INFO   client check host is: http://lookup.example"));
  EXPECT_EQ(settingOf(context, "ws_server"), "stored.example");
}

// The lookup's retries wait on the daemon's stop: a stop that comes during the
// tries ends them at once, not after the ten waits of 3 s.
TEST_F(Context, CloudLookupEndsWithTheStop) {
  root.writeFile(SETTINGS_FILE, "UserCode=abcd\nws_server=stored.example\n");
  ScriptedLookup scripted;
  QvpContext context;
  QvpContext::CloudLookup lookup = scripted.install();
  const auto scriptedTry = lookup.lookup;
  lookup.lookup = [&](const char* userCode, int* found, char* server, size_t serverSize, char* port, size_t portSize,
                      unsigned* httpStatus, const char* base) {
    const int result = scriptedTry(userCode, found, server, serverSize, port, portSize, httpStatus, base);
    qvp::g_isStopQvpInProgress = true;
    return result;
  };
  lookup.waitSeconds = [](unsigned seconds) { return qvp::waitUnlessStopping(std::chrono::seconds(seconds)); };
  context.setCloudLookup(lookup);
  const auto start = std::chrono::steady_clock::now();
  const bool initialised = context.initialize();
  const auto took = std::chrono::steady_clock::now() - start;
  qvp::g_isStopQvpInProgress = false;
  ASSERT_TRUE(initialised);
  EXPECT_EQ(scripted.userCodes.size(), 1u) << "the try during which the stop came is the last";
  EXPECT_LT(took, std::chrono::seconds(2)) << "the wait of 3 s after it ended at once";
  EXPECT_TRUE(logHas("INFO   Cloud server lookup ended by the stop")) << root.logText();
  EXPECT_EQ(settingOf(context, "ws_server"), "stored.example");
}

TEST_F(Context, WithoutACloudLookupBaseTheServiceDefaultIsAsked) {
  root.writeFile(SETTINGS_FILE, "UserCode=abcd\n");
  ScriptedLookup scripted;
  scripted.answers = {{1, 200, 0, "", ""}};
  QvpContext context;
  context.setCloudLookup(scripted.install());
  ASSERT_TRUE(context.initialize());
  EXPECT_EQ(scripted.bases, std::vector<std::string>{"<null>"});
  EXPECT_FALSE(logHas("client check host is"));
}

TEST_F(Context, StoredCertificateIsHandedToTheServerClient) {
  {
    qvp::OptionsStore store;
    std::string encoded;
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    qvp::base64::encode(pem.data(), pem.size(), encoded, false);
    ASSERT_TRUE(store.storeCertificate(encoded, "pass phrase"));
    ASSERT_TRUE(store.commit());
  }
  QvpContext context;
  ASSERT_TRUE(context.initialize()) << root.logText();
  ASSERT_NE(context.serverClient()->certContext(), nullptr);
  EXPECT_EQ(std::string(context.serverClient()->certContext()->GetCertFile()), settingOf(context, "ws_certpath"));
  EXPECT_STREQ(context.serverClient()->certContext()->GetCertPass(), "pass phrase");
  EXPECT_TRUE(context.logsUpload().clientChanged());
  EXPECT_TRUE(context.eventsLog().shadowUploaderRequested());
  EXPECT_FALSE(logHas("pass phrase")) << "the pass phrase never reaches the log";
}

TEST_F(Context, WithoutACertificateNoShadowUploaderIsAskedFor) {
  QvpContext context;
  ASSERT_TRUE(context.initialize());
  EXPECT_EQ(context.serverClient()->certContext(), nullptr);
  EXPECT_FALSE(context.logsUpload().clientChanged());
  EXPECT_FALSE(context.eventsLog().shadowUploaderRequested());
  EXPECT_TRUE(logHas("INFO   Using server: :443"));
  ASSERT_NE(context.communicationMonitor(), nullptr);
}

TEST_F(Context, MissingContentPolicyIsOnlyNoted) {
  QvpContext context;
  ASSERT_TRUE(context.initialize());
  EXPECT_TRUE(logHas("INFO   could not load scanner config; dbFile: " + root.path("/private/etc/qvp/reprovision.db")))
      << root.logText();
}

TEST_F(Context, StoredContentPolicyIsLoadedAtStartUp) {
  qvp_test::makeDirectories(root.path("/private/etc/qvp"));
  qvp_test::storeReply(root.path("/private/etc/qvp/reprovision.db"),
                       qvp_test::contentReply(qvp_test::PolicyDocument().policyOfKind("Stored", "0")));
  QvpContext context;
  ASSERT_TRUE(context.initialize());
  EXPECT_FALSE(context.scannerConfig().empty()) << root.logText();
  EXPECT_FALSE(logHas("could not load scanner config"));
}

TEST_F(Context, InitialisationLoadsTheStoredAuthorisedFiles) {
  {
    QvpContext first;
    ASSERT_TRUE(first.initialize());
    first.fileWhiteList().insert("report.pdf", "abc");
    ASSERT_TRUE(first.fileWhiteList().save());
  }
  QvpContext second;
  ASSERT_TRUE(second.initialize());
  EXPECT_EQ(second.fileWhiteList().size(), 1u);
  EXPECT_FALSE(logHas("Failed to load the list of authorized files."));
}

TEST_F(Context, DiscoveryCacheHoldsTheVerdictCacheWhileTheContextLives) {
  scan_persist::PersistentScanCache* discovery = scan_persist::PersistentScanCache::instance();
  {
    QvpContext context;
    ASSERT_TRUE(context.initialize());
    ASSERT_NE(context.scanCache(), nullptr);
    EXPECT_EQ(discovery->scanCache(), context.scanCache());
  }
  EXPECT_EQ(discovery->scanCache(), nullptr) << "no pointer into a destroyed context";
  EXPECT_EQ(scan_persist::PersistentScanCache::instance(), discovery) << "one cache per process";
}

// What a report-only image scan reported, and whether its context was gone then.
struct LateReports {
  std::mutex lock;
  std::vector<std::string> texts;
  std::atomic<bool> contextGone{false};
  int afterTheContext = 0;
};

bool recordLateReport(cf::ScanContext&, cf::ThreatType, const char*, const char* text, unsigned long length,
                      const char*, ActionType, const char*, void* userData, bool, unsigned long long,
                      const cf::ThreatLocation&, const contextual::MatchInfo&) {
  LateReports* reports = static_cast<LateReports*>(userData);
  std::lock_guard<std::mutex> guard(reports->lock);
  reports->texts.emplace_back(text, length);
  if (reports->contextGone) ++reports->afterTheContext;
  return true;
}

TEST_F(Context, DestroyedContextWaitsForTheReportOnlyImageBeingReadAndNoReportFollows) {
  auto ocr = std::make_shared<qvp_test::FakeOcr>();
  qvp_test::ServedLog served;
  qvp_test::makeDirectories(root.path("/private/etc/qvp"));
  qvp_test::makeDirectories(root.path("/Users/ann"));
  auto* discovery = new scan_persist::PersistentScanCache(root.path("/private/etc/qvp"), qvp_test::fakeOcrFactory(ocr));
  discovery->setServedObserver(served.observer());
  scan_persist::PersistentScanCache::installInstanceForTesting(discovery);
  std::unique_ptr<QvpContext> context(new QvpContext);
  ASSERT_TRUE(context->initialize());
  ASSERT_TRUE(discovery->start());

  // Report-only scans under the context's own configuration, as the scanners make them.
  auto policy = std::make_shared<cf::ScannerPolicy>("Finance");
  policy->setPolicyAction(cf::CONFIG_ACTION_REPORT);
  policy->setThreatThreshold(1, false);
  policy->setScanCc(cf::ScannerPolicy::VISA | (cf::ScannerPolicy::VISA << 1));
  context->scannerConfig().installPolicies({{policy, ""}});
  LateReports reports;
  std::vector<std::string> images;
  for (const char* name : {"/Users/ann/first.png", "/Users/ann/second.png"}) {
    root.writeFile(name, qvp_test::pngBytes(name));
    images.push_back(root.path(name));
    ocr->setText(images.back(), "card 4111111111111111");
  }
  ocr->closeGate();
  for (const std::string& image : images) {
    cf::ScanContext scan(image, cf::PolicySet{policy}, &context->scannerConfig(), cf::FILE_OPERATION_TRANSFER,
                         &recordLateReport, &reports, nullptr, cf::ProcessInfo("Finder"), nullptr, nullptr);
    ASSERT_TRUE(discovery->priorityOcrScan(image, 1, &scan));
  }
  ASSERT_TRUE(ocr->waitHeld(images[0]));

  std::future<void> destroyed = std::async(std::launch::async, [&] {
    context.reset();
    reports.contextGone = true;
  });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "did not wait for the image being read";
  ocr->openGate();
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::lock_guard<std::mutex> guard(reports.lock);
  EXPECT_EQ(reports.texts, std::vector<std::string>{"4111111111111111"}) << "the image being read is reported";
  EXPECT_EQ(reports.afterTheContext, 0);
  EXPECT_EQ(served.count(scan_persist::PersistentScanCache::Served::PRIORITY_JOB, images[1]), 0u);
  EXPECT_FALSE(discovery->isStarted());
  EXPECT_EQ(discovery->scanCache(), nullptr);
  EXPECT_EQ(scan_persist::PersistentScanCache::instance(), discovery) << "the cache itself stays until exit";
}

TEST_F(Context, OcrNoticesReachTheNotifierThroughTheDaemonsSender) {
  qvp_test::NotifierListener notifier;
  QvpContext context;
  ASSERT_TRUE(context.initialize());
  const size_t before = notifier.requests().size();  // what starting the context told it
  scan_persist::PersistentScanCache::instance()->notifyScanInProgress("/Users/ann/scan.png", 1);
  const std::vector<std::string> requests = notifier.requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back(), "OCR_in_progress\t/Users/ann/scan.png");
}

TEST_F(Context, LogsUploadIntervalComesFromTheSettings) {
  const struct {
    const char* setting;
    uint32_t seconds;
  } cases[] = {{"", 600}, {"completelogupload=0\n", 60}, {"completelogupload=5\n", 300}};
  for (const auto& c : cases) {
    qvp_test::TempRoot caseRoot;
    caseRoot.writeFile(SETTINGS_FILE, c.setting);
    QvpContext context;
    ASSERT_TRUE(context.initialize());
    EXPECT_EQ(context.logsUpload().intervalSeconds(), c.seconds) << c.setting;
  }
}

TEST_F(Context, CommunicationMonitorKeepsTheProxySettingsUnsaved) {
  QvpContext context;
  qvp::QvpCommunicationMonitor monitor(context);
  qvp::ComCommandCallbacks save;
  save.command = qvp::ComCommandCallbacks::SAVE_PROXY_SETTINGS;
  save.data = "proxy.example:3128 user:secret";
  monitor.communicationHelperCommand(save);
  qvp::ComCommandCallbacks read;
  monitor.communicationHelperCommand(read);
  EXPECT_EQ(read.data, save.data);
  qvp::ComCommandCallbacks other;
  other.command = 7;
  other.data = "kept";
  monitor.communicationHelperCommand(other);
  EXPECT_EQ(other.data, "kept");
  EXPECT_EQ(root.readFile(SETTINGS_FILE).find("proxy_info"), std::string::npos) << "not committed";
  EXPECT_TRUE(logHas("DEBUG  Saving proxy info: ***"));
  EXPECT_FALSE(logHas("user:secret"));
}

TEST_F(Context, ScanJobManagerIsMadeOnceThenDriven) {
  QvpContext context;
  ASSERT_TRUE(context.initialize());
  const std::string folder = root.path("/private/etc/qvp/");
  // A stop order: each load of it logs its line and starts no job.
  qvp_test::PolicyDocument order;
  order.global("sdr_action", "3").global("sdr_scan_id", "scan-1");
  qvp_test::storeReply(folder + "sdr.db", qvp_test::familyReply("Reprovision", "DataRestResponse", order));
  context.wakeTheScanJobManager(folder.c_str(), "hash-1", cf::capScanCallback, false, false, true);
  EXPECT_EQ(context.scanJobManager(), nullptr) << "re-queueing alone makes no manager";

  context.wakeTheScanJobManager(folder.c_str(), "hash-1", cf::capScanCallback, false, true, false);
  qvp::ScanJobManager* made = context.scanJobManager();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(logCount("SDR action (old -> new)"), 1u);
  EXPECT_EQ(logCount("No file actions read from: "), 0u);
  EXPECT_EQ(access((folder + "scan_jobs.db").c_str(), F_OK), 0);

  context.wakeTheScanJobManager(folder.c_str(), "hash-2", cf::capScanCallback, false, false, false);
  context.wakeTheScanJobManager(folder.c_str(), "hash-3", cf::capScanCallback, true, false, false);
  context.wakeTheScanJobManager(folder.c_str(), "hash-4", cf::capScanCallback, false, false, true);
  EXPECT_EQ(context.scanJobManager(), made) << "made once";
  EXPECT_EQ(logCount("SDR action (old -> new): 'stopDiscovery' -> 'stopDiscovery'"), 1u) << "a new policy is loaded";
  EXPECT_EQ(logCount("SDR action (old -> new)"), 2u) << "queueing actions loads no policy";
  EXPECT_EQ(logCount("No file actions read from: "), 1u) << "re-queueing reads no object list";
}

// File actions that the last run left pending run at start-up, not only when
// the server's next reply comes.
TEST_F(Context, PendingFileActionsRunAtStart) {
  QvpContext context;
  ASSERT_TRUE(context.initialize());
  // The action's report reaches the events log through the daemon's context.
  struct GlobalContext {
    explicit GlobalContext(QvpContext* context) { qvp::g_qvpContext = context; }
    ~GlobalContext() { qvp::g_qvpContext = nullptr; }
  } global(&context);
  const std::string folder = root.path("/private/etc/qvp/");
  const std::string doomed = root.path("/Users/ann/old.txt");
  root.writeFile("/Users/ann/old.txt", "old");
  {
    qvp::DbConnection jobs(folder + "scan_jobs.db", qvp::LOCAL_SCAN_JOBS_DB);
    ASSERT_TRUE(jobs.executeUpdate(("insert into dr_action (obj_id, action, date_received, obj_name, start_at) values "
                                    "(5, '3', '2023-01-01 00:00:00', '" + doomed + "', '')")
                                       .c_str()));
  }
  context.options().setOptionString("sdr_hash", "hash-1", false);
  context.resumeDataAtRest();
  ASSERT_NE(context.scanJobManager(), nullptr);
  EXPECT_TRUE(qvp_test::waitUntil([&] { return access(doomed.c_str(), F_OK) != 0; }, 20000)) << "the delete ran";
  EXPECT_TRUE(qvp_test::waitUntil([&] { return !context.scanJobManager()->isBusy(); }, 20000));
}

TEST_F(Context, ClearingTheDatabaseEmptiesTheLocalTables) {
  QvpContext context;
  ASSERT_TRUE(context.initialize());
  const std::string dbFile = root.path(DATABASE_FILE);
  context.devicesList().updateConnected(qvp::DeviceString("1\t781\t5567\tAB12\tSanDisk\tCruzer\t1"), true,
                                        context.eventsLog(), false);
  context.devicesList().save();
  qvp_test::runSqliteTool(dbFile,
                          "insert into events_log(event_type, event_time, field_size) values (1, 0, 0);"
                          "insert into shadowing_events(event_id, event_type, event_time, field_size)"
                          " values (1, 1, 0, 0);"
                          "insert into offline_passwords(password, time_created) values ('p', 0);"
                          "insert into device_rights(device_type, vendor_id, product_id, serial_number, access_right)"
                          " values (1, 1, 1, 'S', 0);");
  ASSERT_EQ(qvp_test::runSqliteTool(dbFile, "select count(*) from devices;"), "1\n");
  const size_t rulesBefore = logCount("Dequeued disk unmount/eject job");

  context.clearDatabase();

  for (const char* table : {"devices", "events_log", "shadowing_events", "offline_passwords"}) {
    EXPECT_EQ(qvp_test::runSqliteTool(dbFile, std::string("select count(*) from ") + table + ";"), "0\n") << table;
  }
  // Records stay in memory (events point at them); the reload finds no row.
  EXPECT_EQ(logCount("DEBUG  Loaded 0 devices"), 2u) << "loaded at construction, then reloaded";
  // No offline password is active, so neither the rights nor the content
  // policies are reloaded: the new rule is not in force and nothing is deployed.
  EXPECT_EQ(context.rightsList().rightForDevice(static_cast<DeviceType>(1), 1, 1, "S"), 1);
  EXPECT_EQ(logCount("Dequeued disk unmount/eject job"), rulesBefore);
  EXPECT_EQ(qvp_test::runSqliteTool(dbFile, "select count(*) from device_rights;"), "1\n") << "rules are kept";
}

namespace {

const DeviceType USB_STORAGE = static_cast<DeviceType>(1);

}  // namespace

TEST_F(Context, StickPluggedUnderADenyRuleIsRecordedAndKeptAcrossRestarts) {
  // The events log reads the types it keeps when the context is made.
  root.writeFile(SETTINGS_FILE, std::string("filter_ql=") + qvp_test::ALL_EVENT_TYPES + "\n");
  {
    QvpContext context;
    ASSERT_TRUE(context.initialize()) << root.logText();
    std::vector<qvp::RightItem> rules{qvp::RightItem(USB_STORAGE, 0x781, 0x5567, "", static_cast<DeviceRight>(0),
                                                     false, "", false, "", 0)};
    ASSERT_TRUE(context.rightsList().setRights(rules, true));
    context.rightsList().deployRights(qvp::RightsList::DEPLOY_NEW_RIGHTS);
    // Start-up's job pushed the empty table first; the second push carries the deny rule.
    ASSERT_TRUE(qvp_test::waitUntil([this] { return logCount("sending rights list to the kernel extension") >= 2; }))
        << root.logText();

    const unsigned long wakeUpsBefore = context.stateMachine().wakeRequests();
    qvp::DeviceEventData data(context.devicesList(), context.eventsLog());
    qvp_test::DeviceListener listener(context.kextClient(), data, qvp::DevicesList::connectedDevicesEventHandler);
    qvp_kernel_platform::PluggedDevice* stick =
        plugged.plug(qvp_test::usbStick(0x781, 0x5567, "AB12", "", "SanDisk", "Cruzer"));
    ASSERT_TRUE(qvp_kernel_platform::waitQuiet());
    EXPECT_TRUE(qvp_test::mountableNames(stick).empty()) << "the kernel hides the denied stick";

    qvp::DevicesList& devices = context.devicesList();
    ASSERT_TRUE(qvp_test::waitUntil([&] { return devices.findDevice(USB_STORAGE, 0x781, 0x5567, "AB12") != nullptr; }))
        << root.logText();
    // Every written event wakes the server thread: waiting for the wake-ups
    // leaves the database to the listener while it writes.
    ASSERT_TRUE(qvp_test::waitUntil([&] { return context.stateMachine().wakeRequests() >= wakeUpsBefore + 2; }));
    const char stickRows[] = "where device_type=1 and vendor_id=1921 and product_id=21863 and serial_number='AB12'";
    EXPECT_EQ(qvp_test::eventRows(root.path(DATABASE_FILE), "event_type", stickRows), "1\n4\n")
        << "connected, then disabled";
    context.kextClient().cleanup();
  }
  ASSERT_EQ(qvp_test::runSqliteTool(root.path(DATABASE_FILE),
                                    "select vendor_id, product_id, serial_number, access_right from devices;"),
            "1921|21863|AB12|0\n");

  QvpContext restarted;
  ASSERT_TRUE(restarted.initialize());
  EXPECT_NE(restarted.devicesList().findDevice(USB_STORAGE, 0x781, 0x5567, "AB12"), nullptr)
      << "the saved row is loaded again";
}

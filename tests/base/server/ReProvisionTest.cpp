#include "src/base/server/ReProvision.h"
#include "src/base/server/ServerReply.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "db/DbTestSupport.h"
#include "src/base/rights/RightsList.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/EncryptedFileWriter.h"
#include "src/util/ShellCommand.h"
#include "support/OtherUser.h"
#include "support/NotifierListener.h"
#include "support/ServerConversation.h"
#include "support/TransferCounters.h"

namespace {

using qvp::DefaultQvpEncryptedStream;
using qvp_test::arrayItem;
using qvp_test::countOf;
using qvp_test::mapItem;
using qvp_test::ServerConversation;
using qvp_test::soapReply;
using qvp_test::textItem;

const char SETTINGS_FOLDER[] = "/private/etc/qvp/";
const char SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char CONTENT_POLICY_FILE[] = "/private/etc/qvp/reprovision.db";
const char SDR_POLICY_FILE[] = "/private/etc/qvp/sdr.db";
const char SDR_OBJECTS_FILE[] = "/private/etc/qvp/sdr_obj.db";

// A load of the stored content policy reads its one policy, named "policy".
const char CONTENT_POLICY_LOADED[] = "Loading policy: policy";
// What the seams log when they are reached.
const char JOB_MANAGER_LOADED_POLICY[] = "Data-at-rest policy ";
// An object list that cannot be read is kept.
const char JOB_MANAGER_READ_NO_ACTIONS[] = "No file actions read from: ";
const char SETTINGS_SAVED[] = "Saved ";

const char CONTENT_POLICY_PART[] =
    "<item><key>ContentFilteringResponse</key><value><item><key>policy</key>"
    "<value><item><key>policy-action</key><value>block</value></item></value></item></value></item>";

std::string pingReply(const std::string& items) { return soapReply("Ping", items); }

// An order without a command and an empty list of file actions: what the job
// manager reads from "sdr.db" and "sdr_obj.db", which hold the whole reply.
const std::string DATA_AT_REST_PARTS = textItem("DataRestResponse", "") + textItem("DataRestObjectsResponse", "");

// The agent under test, talking to a server played by the test.
class ReProvisionAgent {
 public:
  explicit ReProvisionAgent(const std::string& extraSettings = "") : server(extraSettings) {}

  // The Ping form: `text` parsed, as the Ping hands it over.
  bool applyPing(const std::string& text) {
    qvp::ServerReply reply;
    EXPECT_TRUE(reply.parse(text, "Ping")) << text;
    return qvp::qvpReProvision("", server.agent(), &reply);
  }
  bool request(const std::string& actions) { return qvp::qvpReProvision(actions, server.agent(), nullptr); }

  qvp::OptionsStore& options() { return server.agent().options(); }
  std::string option(const char* key, const char* absent = "<absent>") {
    std::string value;
    options().getOptionString(key, value, absent);
    return value;
  }
  std::string volatileOption(const char* key) {
    std::string value;
    options().getVolatileOption(key, value, "<absent>");
    return value;
  }
  std::string settingsOnDisk() const { return server.root.readFile(SETTINGS_FILE); }
  std::string log() const { return server.root.logText(); }
  size_t logCount(const std::string& text) const { return countOf(log(), text); }
  std::string path(const char* absolutePath) const { return server.root.path(absolutePath); }

  ServerConversation server;
};

// The file decrypted by the openssl tool with the given key and IV (hexadecimal).
std::string decryptWithOpenssl(const std::string& path, const std::string& keyHex, const std::string& ivHex) {
  std::string plain;
  const char* const argv[] = {"/usr/bin/openssl", "enc", "-d",         "-aes-128-cbc", "-K", keyHex.c_str(), "-iv",
                              ivHex.c_str(),      "-in", path.c_str(), nullptr};
  const int status = qvp::runSynchronousCommand(argv, [&plain](const char* piece) { plain += piece; });
  return status == 0 ? plain : "<openssl failed: " + std::to_string(status) + ">";
}

std::string builtInDecryption(const std::string& path) {
  return decryptWithOpenssl(path, DefaultQvpEncryptedStream::BUILT_IN_KEY_HEX,
                            DefaultQvpEncryptedStream::BUILT_IN_IV_HEX);
}

// Names in `folder` that contain `part`.
std::vector<std::string> filesNamed(const std::string& folder, const std::string& part) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  closedir(dir);
  return names;
}

// --- The two forms ----------------------------------------------------------

TEST(ReProvisionForms, APingReplyWithoutAReturnMapTakesNothingOver) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  // A reply to another function: no Ping return map in it.
  qvp::ServerReply reply;
  ASSERT_TRUE(reply.parse(soapReply("Reprovision", CONTENT_POLICY_PART), "Ping"));

  EXPECT_FALSE(qvp::qvpReProvision("1|2", agent.server.agent(), &reply));
  EXPECT_EQ(agent.logCount("ERROR  Reprovision/Ping response map not found"), 1u);
  EXPECT_TRUE(agent.server.requests().empty()) << "nothing is sent";
  EXPECT_FALSE(agent.server.root.exists(CONTENT_POLICY_FILE)) << "nothing is applied";
}

TEST(ReProvisionForms, RequestWithoutActionsSendsNothing) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  EXPECT_TRUE(agent.request(""));
  EXPECT_TRUE(agent.server.requests().empty());
}

TEST(ReProvisionForms, RequestCarriesTheActionsAsItsRequestText) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  // A return map with no part in it is still a successful re-provisioning.
  agent.server.answer(soapReply("Reprovision", textItem("status", "ok")));

  EXPECT_TRUE(agent.request("1|2|3|4|6|8|12"));

  const auto requests = agent.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("<m:Reprovision><m:request>1|2|3|4|6|8|12</m:request></m:Reprovision>"),
            std::string::npos)
      << requests[0].body;
}

TEST(ReProvisionForms, RequestAppliesTheReplyItReceived) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  const std::string reply = soapReply(
      "Reprovision", std::string(CONTENT_POLICY_PART) + mapItem("SettingsResponse", {{"custom.key", "value"}}) +
                         textItem("SettingsHash", "settings-md5") + textItem("ContentFilteringHashPolicies", "cf-md5"));
  agent.server.answer(reply);

  EXPECT_TRUE(agent.request("1|12"));

  EXPECT_EQ(agent.option("custom.key"), "value");
  EXPECT_EQ(agent.option("hash_settings"), "settings-md5");
  EXPECT_EQ(agent.option("cf_hash"), "cf-md5");
  EXPECT_EQ(builtInDecryption(agent.path(CONTENT_POLICY_FILE)), reply) << "the reply as it was received";
  EXPECT_NE(agent.settingsOnDisk().find("hash_settings=settings-md5\n"), std::string::npos);
}

struct FailedRequestCase {
  const char* name;
  int status;
  const char* contentType;
  const char* body;  // null: the server closes the connection without a reply
  const char* expectedError;
};

class ReProvisionFailedRequest : public ::testing::TestWithParam<FailedRequestCase> {};

TEST_P(ReProvisionFailedRequest, IsFalseWithItsReason) {
  const FailedRequestCase& failure = GetParam();
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  if (failure.body == nullptr) {
    agent.server.answerNothing();
  } else {
    agent.server.answer(failure.body, failure.status, failure.contentType);
  }
  const std::string settingsBefore = agent.settingsOnDisk();

  EXPECT_FALSE(agent.request("1|2"));

  EXPECT_EQ(agent.logCount(std::string("ERROR  ") + failure.expectedError), 1u) << agent.log();
  EXPECT_EQ(agent.settingsOnDisk(), settingsBefore);
}

const std::string SETTINGS_IN_A_PING = pingReply(mapItem("SettingsResponse", {{"custom.key", "value"}}));
const std::string DAMAGED_REPROVISION_MAP =
    soapReply("Reprovision", mapItem("SettingsResponse", {{"custom.key", "value"}}) + "<item><key>SettingsHash</key></item>");

INSTANTIATE_TEST_SUITE_P(
    ReProvision, ReProvisionFailedRequest,
    ::testing::Values(FailedRequestCase{"ServerError", 500, "text/html", "<html>busy</html>",
                                        "HTTP code 500, not 200 ignoring reply"},
                      FailedRequestCase{"NoReply", 0, "", nullptr, "HTTP code 0, not 200 ignoring reply"},
                      FailedRequestCase{"NotXml", 200, qvp_test::SOAP_CONTENT_TYPE, "<SOAP-ENV:Envelope><unclosed>",
                                        "Failed to parse response XML"},
                      // A map for another function is no Reprovision map.
                      FailedRequestCase{"NoMap", 200, qvp_test::SOAP_CONTENT_TYPE, SETTINGS_IN_A_PING.c_str(),
                                        "Reprovision/Ping response map not found"},
                      // A map that does not read whole is refused as a reply that does not parse.
                      FailedRequestCase{"DamagedMap", 200, qvp_test::SOAP_CONTENT_TYPE,
                                        DAMAGED_REPROVISION_MAP.c_str(), "Failed to parse response XML"}),
    [](const ::testing::TestParamInfo<FailedRequestCase>& info) { return std::string(info.param.name); });

TEST(ReProvisionForms, PingWithoutItsMapIsFalse) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  EXPECT_FALSE(agent.applyPing(soapReply("Reprovision", CONTENT_POLICY_PART)));
  EXPECT_EQ(agent.logCount("ERROR  Reprovision/Ping response map not found"), 1u);
  EXPECT_FALSE(agent.server.root.exists(CONTENT_POLICY_FILE));
}

// --- What is counted and committed -------------------------------------------

TEST(ReProvisionCount, PingWithoutAnyPartIsFalseAndCommitsNothing) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  const std::string settingsBefore = agent.settingsOnDisk();
  const size_t savesBefore = agent.logCount(SETTINGS_SAVED);

  EXPECT_FALSE(agent.applyPing(pingReply(textItem("status", "ok") + textItem("actions", "1|2"))));

  EXPECT_EQ(agent.settingsOnDisk(), settingsBefore);
  EXPECT_EQ(agent.logCount(SETTINGS_SAVED), savesBefore);
}

TEST(ReProvisionCount, ContentPolicyAloneIsStoredAndLoadedButNotCounted) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  const std::string text = pingReply(CONTENT_POLICY_PART);
  const std::string settingsBefore = agent.settingsOnDisk();
  const size_t savesBefore = agent.logCount(SETTINGS_SAVED);

  qvp_test::NotifierListener notifier;

  EXPECT_FALSE(agent.applyPing(text));

  EXPECT_EQ(builtInDecryption(agent.path(CONTENT_POLICY_FILE)), text);
  const auto notices = notifier.requests();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("clipboardMonitoring:"), std::string::npos) << "the notifier hears of the new policy";
  EXPECT_EQ(agent.logCount(CONTENT_POLICY_LOADED), 1u)
      << "the policies are reloaded from the new file";
  EXPECT_EQ(agent.settingsOnDisk(), settingsBefore) << "no commit";
  EXPECT_EQ(agent.logCount(SETTINGS_SAVED), savesBefore);
}

TEST(ReProvisionCount, EveryPartCommitsTheSettingsOnce) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  const size_t savesBefore = agent.logCount(SETTINGS_SAVED);
  const std::string text = pingReply(
      std::string(CONTENT_POLICY_PART) + mapItem("SettingsResponse", {{"a.setting", "1"}, {"b.setting", "2"}}) +
      textItem("SettingsHash", "s-md5") + arrayItem("QLogListResponse", {"1", "5"}) +
      textItem("QLogListHash", "q-md5") + arrayItem("WhiteListResponse", {"<item>a.pdf</item><item>d1</item>"}) +
      textItem("WhiteListHash", "w-md5") + arrayItem("NetworkShareWhitelistResponse", {"nas/docs"}) +
      textItem("NetworkShareWhitelistHash", "n-md5") + textItem("ContentFilteringHashPolicies", "cf-md5"));

  EXPECT_TRUE(agent.applyPing(text));

  EXPECT_EQ(agent.logCount(SETTINGS_SAVED), savesBefore + 1);
  const std::string saved = agent.settingsOnDisk();
  for (const char* line : {"a.setting=1\n", "b.setting=2\n", "hash_settings=s-md5\n", "filter_ql=1,5\n",
                           "hash_qlogs=q-md5\n", "hash_wlist=w-md5\n", "hash_network_share_whitelist=n-md5\n",
                           "exclude.network.shares=nas/docs;\n", "cf_hash=cf-md5\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
  }
}

// --- The stored policy files --------------------------------------------------

struct PolicyKeyCase {
  const char* name;
  const char* keyHex;  // null: the built-in key
  const char* ivHex;
};

class ReProvisionPolicyKeys : public ::testing::TestWithParam<PolicyKeyCase> {};

TEST_P(ReProvisionPolicyKeys, DecryptWithTheConfiguredKeyToTheReply) {
  const PolicyKeyCase& keyCase = GetParam();
  const std::string keyHex = keyCase.keyHex != nullptr ? keyCase.keyHex : DefaultQvpEncryptedStream::BUILT_IN_KEY_HEX;
  const std::string ivHex = keyCase.ivHex != nullptr ? keyCase.ivHex : DefaultQvpEncryptedStream::BUILT_IN_IV_HEX;
  const std::string settings =
      keyCase.keyHex == nullptr ? "" : "policy_stream_key=" + keyHex + "\npolicy_stream_iv=" + ivHex + "\n";
  ReProvisionAgent agent(settings);
  ASSERT_TRUE(agent.server.ready());
  // Line breaks and non-ASCII text survive byte for byte.
  const std::string text =
      pingReply(std::string(CONTENT_POLICY_PART) + textItem("note", "line one\nzwei \xC3\xBC") +
                textItem("ContentFilteringHashPolicies", "cf-md5") + DATA_AT_REST_PARTS +
                textItem("DataRestHashPolicies", "sdr-md5") + textItem("DataRestHashObjects", "obj-md5"));

  EXPECT_TRUE(agent.applyPing(text));

  for (const char* file : {CONTENT_POLICY_FILE, SDR_POLICY_FILE}) {
    EXPECT_EQ(decryptWithOpenssl(agent.path(file), keyHex, ivHex), text) << file;
  }
  // The job manager read the object list at once, with the same key, and
  // removed it.
  EXPECT_FALSE(agent.server.root.exists(SDR_OBJECTS_FILE));
  EXPECT_EQ(agent.logCount(JOB_MANAGER_READ_NO_ACTIONS), 0u) << agent.log();
  EXPECT_EQ(agent.option("cf_hash"), "cf-md5");
  EXPECT_EQ(agent.option("sdr_hash"), "sdr-md5");
  EXPECT_EQ(agent.option("sdr_obj_hash"), "obj-md5");
  EXPECT_TRUE(filesNamed(agent.path(SETTINGS_FOLDER), ".tmp-").empty()) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(ReProvision, ReProvisionPolicyKeys,
                         ::testing::Values(PolicyKeyCase{"BuiltIn", nullptr, nullptr},
                                           PolicyKeyCase{"FromSettings", "00112233445566778899aabbccddeeff",
                                                         "f0e0d0c0b0a090807060504030201000"}),
                         [](const ::testing::TestParamInfo<PolicyKeyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReProvisionPolicyFiles, ObjectsHashAloneWritesTheObjectsFileAndWakesTheJobManager) {
  ReProvisionAgent agent("sdr_hash=old-sdr\n");
  ASSERT_TRUE(agent.server.ready());
  const std::string text = pingReply(DATA_AT_REST_PARTS + textItem("DataRestHashObjects", "obj-md5"));

  EXPECT_TRUE(agent.applyPing(text));

  EXPECT_FALSE(agent.server.root.exists(SDR_POLICY_FILE));
  EXPECT_EQ(agent.option("sdr_obj_hash"), "obj-md5");
  EXPECT_EQ(agent.option("sdr_hash"), "old-sdr") << "an absent hash leaves the stored one";
  EXPECT_NE(agent.server.agent().scanJobManager(), nullptr);
  EXPECT_EQ(agent.logCount(std::string("DEBUG  ") + JOB_MANAGER_LOADED_POLICY + " carries no order"), 1u)
      << "created with the empty policy hash:\n"
      << agent.log();
  EXPECT_FALSE(agent.server.root.exists(SDR_OBJECTS_FILE)) << "the object list is read at once, and removed";
  EXPECT_EQ(agent.logCount(JOB_MANAGER_READ_NO_ACTIONS), 0u) << agent.log();
  EXPECT_EQ(agent.logCount(CONTENT_POLICY_LOADED), 0u) << "no content policy came";
}

// A new hash without the policies it names would tell the server that they are
// in force, and it would never send them.
TEST(ReProvisionPolicyFiles, ContentHashWithoutItsPolicyIsNotTaken) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  ASSERT_TRUE(agent.applyPing(pingReply(CONTENT_POLICY_PART + textItem("ContentFilteringHashPolicies", "cf-A"))));
  ASSERT_EQ(agent.option("cf_hash"), "cf-A");

  agent.applyPing(pingReply(textItem("ContentFilteringHashPolicies", "cf-B")));
  EXPECT_EQ(agent.option("cf_hash"), "cf-A");
  EXPECT_EQ(agent.logCount("came without the policies it names"), 1u) << agent.log();

  agent.applyPing(pingReply(textItem("ContentFilteringHashPolicies", "cf-A")));
  EXPECT_EQ(agent.option("cf_hash"), "cf-A") << "the hash in force, named again, stays";
}

TEST(ReProvisionPolicyFiles, PolicyHashLoadsTheNewPolicyInAnExistingJobManager) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  EXPECT_TRUE(agent.applyPing(pingReply(DATA_AT_REST_PARTS + textItem("DataRestHashPolicies", "first"))));
  EXPECT_TRUE(agent.applyPing(pingReply(DATA_AT_REST_PARTS + textItem("DataRestHashPolicies", "second"))));

  EXPECT_EQ(agent.logCount(std::string(JOB_MANAGER_LOADED_POLICY) + "first carries no order"), 1u);
  EXPECT_EQ(agent.logCount(std::string(JOB_MANAGER_LOADED_POLICY) + "second carries no order"), 1u);
  EXPECT_EQ(agent.logCount(JOB_MANAGER_READ_NO_ACTIONS), 0u) << "no objects hash";
  EXPECT_EQ(agent.option("sdr_hash"), "second");
}

// The settings lines of the data-at-rest hashes of the old policy files.
std::string oldPolicySettings() { return "sdr_hash=old-sdr\nsdr_obj_hash=old-obj\n"; }

// Stores "old policy of" each policy file, and the content policy's hash, which
// the start would forget with no policy stored.
void writeOldPolicyFiles(ReProvisionAgent& agent) {
  for (const char* file : {CONTENT_POLICY_FILE, SDR_POLICY_FILE, SDR_OBJECTS_FILE}) {
    agent.server.root.writeFile(file, std::string("old policy of ") + file, 0600);
  }
  agent.options().setOptionString("cf_hash", "old-cf", false);
}

const std::string ALL_POLICIES = std::string(CONTENT_POLICY_PART) + textItem("ContentFilteringHashPolicies", "new-cf") +
                                 textItem("DataRestHashPolicies", "new-sdr") +
                                 textItem("DataRestHashObjects", "new-obj");

TEST(ReProvisionPolicyFiles, RefusedKeyKeepsTheOldFilesAndHashes) {
  ReProvisionAgent agent(oldPolicySettings() + "policy_stream_key=not-a-key\n");
  ASSERT_TRUE(agent.server.ready());
  writeOldPolicyFiles(agent);

  EXPECT_FALSE(agent.applyPing(pingReply(ALL_POLICIES))) << "nothing was taken over";

  for (const char* file : {CONTENT_POLICY_FILE, SDR_POLICY_FILE, SDR_OBJECTS_FILE}) {
    EXPECT_EQ(agent.server.root.readFile(file), std::string("old policy of ") + file);
  }
  EXPECT_EQ(agent.option("cf_hash"), "old-cf");
  EXPECT_EQ(agent.option("sdr_hash"), "old-sdr");
  EXPECT_EQ(agent.option("sdr_obj_hash"), "old-obj");
  EXPECT_EQ(agent.logCount("ERROR  Policy file not written, the previous one is kept"), 3u) << agent.log();
  EXPECT_EQ(agent.logCount(CONTENT_POLICY_LOADED), 0u) << "no reload";
  EXPECT_EQ(agent.server.agent().scanJobManager(), nullptr) << "no wake";
}

// Runs a re-provisioning whose policy files exceed the file-size limit of this
// process; true when every check held. Meant for a child process: the limit stays.
bool failedWriteKeepsTheOldFilesHashesAndPolicies() {
  const rlim_t FILE_SIZE_LIMIT = 1 << 20;
  bool held = true;
  const auto check = [&held](bool condition, const std::string& what) {
    if (!condition) {
      fprintf(stderr, "check failed: %s\n", what.c_str());
      held = false;
    }
  };
  ReProvisionAgent agent(oldPolicySettings());
  if (!agent.server.ready()) return false;
  writeOldPolicyFiles(agent);
  // The reply, and so each policy file, is twice the limit; settings and log stay far below it.
  const std::string text = pingReply(ALL_POLICIES + textItem("padding", std::string(2 * FILE_SIZE_LIMIT, 'p')));
  qvp::ServerReply reply;
  check(reply.parse(text, "Ping"), "the reply parses");
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
  check(setrlimit(RLIMIT_FSIZE, &limit) == 0, "the limit is set");

  check(!qvp::qvpReProvision("", agent.server.agent(), &reply), "nothing was taken over");

  for (const char* file : {CONTENT_POLICY_FILE, SDR_POLICY_FILE, SDR_OBJECTS_FILE}) {
    check(agent.server.root.readFile(file) == std::string("old policy of ") + file,
          std::string("the old file is kept: ") + file);
  }
  check(filesNamed(agent.path(SETTINGS_FOLDER), ".tmp-").empty(), "no temporary file is left");
  check(agent.option("cf_hash") == "old-cf", "cf_hash kept");
  check(agent.option("sdr_hash") == "old-sdr", "sdr_hash kept");
  check(agent.option("sdr_obj_hash") == "old-obj", "sdr_obj_hash kept");
  check(agent.logCount("ERROR  Policy file not written, the previous one is kept") == 3,
        "each failed file is reported:\n" + agent.log());
  check(agent.logCount(CONTENT_POLICY_LOADED) == 0, "no reload");
  check(agent.server.agent().scanJobManager() == nullptr, "no job manager woken");
  check(agent.logCount(JOB_MANAGER_LOADED_POLICY) == 0, "no data-at-rest policy load");
  return held;
}

// The limit must not reach the test process: the work runs in a child, which
// reports through its exit status.
TEST(ReProvisionPolicyFiles, FailedWriteKeepsTheOldFilesHashesAndPolicies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool held = failedWriteKeepsTheOldFilesHashesAndPolicies();
        fflush(stderr);
        _exit(held ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ReProvisionPolicyFiles, WriterReportsWhichFilesWereAskedForAndWritten) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  cf::DlpAppServicesInterface& services = agent.server.agent().appServices();
  const std::string text = pingReply(DATA_AT_REST_PARTS);

  const qvp::SdrPolicyFiles none = qvp::processContentAwareSdrPoliciy(&text, "", "", services);
  EXPECT_FALSE(none.policyWritten || none.objectsWritten || none.failed);
  EXPECT_FALSE(agent.server.root.exists(SDR_POLICY_FILE));

  const qvp::SdrPolicyFiles policy = qvp::processContentAwareSdrPoliciy(&text, "h", "", services);
  EXPECT_TRUE(policy.policyWritten);
  EXPECT_FALSE(policy.objectsWritten || policy.failed);
  EXPECT_EQ(builtInDecryption(agent.path(SDR_POLICY_FILE)), text);
  EXPECT_FALSE(agent.server.root.exists(SDR_OBJECTS_FILE));

  // A reply the job manager could not read is not stored.
  const std::string unreadable = "document";
  const qvp::SdrPolicyFiles refused = qvp::processContentAwareSdrPoliciy(&unreadable, "h2", "o2", services);
  EXPECT_FALSE(refused.policyWritten || refused.objectsWritten);
  EXPECT_TRUE(refused.failed);
  EXPECT_EQ(builtInDecryption(agent.path(SDR_POLICY_FILE)), text);
  EXPECT_FALSE(agent.server.root.exists(SDR_OBJECTS_FILE));
  EXPECT_TRUE(filesNamed(agent.path(SETTINGS_FOLDER), ".tmp-").empty()) << "no copy is left";
}

// --- Settings -------------------------------------------------------------------

TEST(ReProvisionSettings, StoresPairsAndTheirHash) {
  ReProvisionAgent agent("hash_settings=old\nnotif.12=1:old text\nftp.url=ftp://old\nftp.port=21\n");
  ASSERT_TRUE(agent.server.ready());

  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"custom.key", "v1"}, {"notif.7", "1:text"}}) +
                                        textItem("SettingsHash", "abc"))));

  EXPECT_EQ(agent.option("custom.key"), "v1");
  EXPECT_EQ(agent.option("hash_settings"), "abc");
  EXPECT_EQ(agent.option("notif.7"), "1:text");
  EXPECT_EQ(agent.option("notif.12"), "<absent>") << "notifications the server left out are gone";
  EXPECT_EQ(agent.option("ftp.url"), "<absent>");
  EXPECT_EQ(agent.option("ftp.port"), "<absent>");
  EXPECT_EQ(agent.logCount("INFO   Received 2 new settings, MD5: abc"), 1u) << agent.log();
  EXPECT_EQ(agent.logCount(std::string(CONTENT_POLICY_LOADED)), 0u) << "reload without a policy file";
}

TEST(ReProvisionSettings, WithoutHashStoresAnEmptyHash) {
  ReProvisionAgent agent("hash_settings=old\n");
  ASSERT_TRUE(agent.server.ready());

  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"custom.key", "v1"}}))));

  EXPECT_EQ(agent.option("hash_settings"), "");
  EXPECT_NE(agent.settingsOnDisk().find("hash_settings=\n"), std::string::npos);
  EXPECT_EQ(agent.logCount("INFO   Received 1 new settings, MD5:  ["), 1u);
}

TEST(ReProvisionSettings, ApplicationAddressIsHandedOnNotStored) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"tv.url", "https://example.test/kit.zip"}}))));
  // The agent's copy of the application is fetched from it; the address is kept
  // only once that worked, so that the next reply tries again.
  EXPECT_EQ(agent.logCount("DEBUG  Tovmira URL has changed (new URL is: https://example.test/kit.zip, old URL was: )"),
            1u)
      << agent.log();
  EXPECT_EQ(agent.logCount("WARN   Failed to download Tovmira"), 1u);
  EXPECT_EQ(agent.option("tv.url"), "");
}

// The events database is taken from the server only inside a folder no other
// user can write to or swap; otherwise the path in use stays.
TEST(ReProvisionSettings, DatabasePathIsTakenOnlyInsideAFolderOfRootsOwn) {
  const struct {
    const char* name;
    const char* folder;  // below the root, made by the test
    mode_t mode;
    uid_t owner;
    bool accepted;
    uid_t parentOwner = 0;  // of the folder holding it
  } cases[] = {
      {"a root-only folder", "/private/var/db/qvp", 0700, 0, true},
      {"a folder others may read", "/private/var/db/open", 0755, 0, true},
      {"a shared folder everyone writes to", "/Users/Shared/QVP", 0777, 0, false},
      {"a folder of another user", "/Users/Shared/theirs", 0700, qvp_test::OTHER_USER_ID, false},
      {"a sticky temporary folder", "/private/tmp", 01777, 0, false},
      {"a folder that is a link", "/private/var/link", 0700, 0, false},
      // Its owner may rename root's folder and put one of their own in its place.
      {"root's folder under a user-owned parent", "/Users/alice/db", 0700, 0, false, qvp_test::OTHER_USER_ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReProvisionAgent agent;
    ASSERT_TRUE(agent.server.ready());
    const std::string before = agent.server.agent().options().getDatabasePath(false);
    const std::string folder = agent.path(c.folder);
    if (std::string(c.folder) == "/private/var/link") {
      qvp_test::makeDirectories(agent.path("/private/var/real"));
      ASSERT_EQ(symlink(agent.path("/private/var/real").c_str(), folder.c_str()), 0);
    } else {
      qvp_test::makeDirectories(folder);
      ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
      ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
      const std::string parent = folder.substr(0, folder.rfind('/'));
      if (c.parentOwner != 0) {
        ASSERT_EQ(chown(parent.c_str(), c.parentOwner, c.parentOwner), 0);
      }
    }
    const std::string wanted = folder + "/events.s3db";
    EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"db_path", wanted}}))));
    EXPECT_EQ(agent.option("db_path"), c.accepted ? wanted : before);
    EXPECT_EQ(agent.logCount("WARN   Setting db_path \"" + wanted + "\" refused: "), c.accepted ? 0u : 1u)
        << agent.log();
  }
}

TEST(ReProvisionSettings, SecretsAreStoredEncrypted) {
  ReProvisionAgent agent("ftp.credentials=stale\n");
  ASSERT_TRUE(agent.server.ready());

  EXPECT_TRUE(agent.applyPing(
      pingReply(mapItem("SettingsResponse", {{"ftp.credentials", "user:pw"}, {"encryptionKey_sdr", "00ff10Ab"}}))));

  std::string credentials;
  EXPECT_TRUE(agent.options().getSecretOption("ftp.credentials", credentials, nullptr));
  EXPECT_EQ(credentials, "user:pw");
  std::string fileKey;
  EXPECT_TRUE(agent.options().getSecretOption("sdr_fk", fileKey, nullptr));
  EXPECT_EQ(fileKey, std::string("\x00\xff\x10\xab", 4));
  EXPECT_EQ(agent.option("encryptionKey_sdr"), "<absent>");
  const std::string saved = agent.settingsOnDisk();
  EXPECT_EQ(saved.find("user:pw"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("00ff10"), std::string::npos) << saved;
}

TEST(ReProvisionSettings, OfflineCodeKeyIsStoredEncryptedMaskedAndDroppedWhenLeftOut) {
  const char keyDigits[] = "5f2c9a41d07be3368e1f4a92c6d05b7e1a3f8c2d9e4b6071c5a8d3f2e9b0c417";
  ReProvisionAgent agent("");
  ASSERT_TRUE(agent.server.ready());

  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"otp_tag_key", keyDigits}}))));
  std::string stored;
  EXPECT_TRUE(agent.options().getSecretOption("otp_tag_key", stored, nullptr));
  EXPECT_EQ(stored, keyDigits);
  const std::string saved = agent.settingsOnDisk();
  EXPECT_EQ(saved.find("5f2c9a41"), std::string::npos) << saved;
  EXPECT_EQ(agent.log().find("5f2c9a41"), std::string::npos) << agent.log();
  EXPECT_EQ(agent.logCount("Option: otp_tag_key changed to: *** ["), 1u) << agent.log();

  // The server sends its whole set of settings each time: a key it leaves out is withdrawn.
  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"custom.key", "v1"}}))));
  EXPECT_EQ(agent.option("otp_tag_key"), "<absent>");
}

struct OutsideHoursCase {
  const char* name;
  const char* stored;  // null: absent
  const char* sent;    // null: no pair
  bool rebuilt;
  const char* after;
};

class ReProvisionOutsideHours : public ::testing::TestWithParam<OutsideHoursCase> {};

TEST_P(ReProvisionOutsideHours, RebuildsTheScheduleOnlyOnAChange) {
  const OutsideHoursCase& outside = GetParam();
  ReProvisionAgent agent(outside.stored != nullptr ? std::string("use_outside_hours_policies=") + outside.stored + "\n"
                                                   : "");
  ASSERT_TRUE(agent.server.ready());
  std::vector<std::pair<std::string, std::string>> pairs = {{"custom.key", "1"}};
  if (outside.sent != nullptr) pairs.emplace_back("use_outside_hours_policies", outside.sent);

  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", pairs))));

  EXPECT_EQ(agent.logCount("DEBUG  Rebuilding timed policy schedule"), outside.rebuilt ? 1u : 0u);
  EXPECT_EQ(agent.volatileOption("outside_hours_changed"), outside.rebuilt ? "1" : "<absent>");
  EXPECT_EQ(agent.option("use_outside_hours_policies"), outside.after);
}

INSTANTIATE_TEST_SUITE_P(ReProvision, ReProvisionOutsideHours,
                         ::testing::Values(OutsideHoursCase{"Unchanged", "1", "1", false, "1"},
                                           OutsideHoursCase{"Changed", "0", "1", true, "1"},
                                           OutsideHoursCase{"New", nullptr, "0", true, "0"},
                                           OutsideHoursCase{"LeftOut", "1", nullptr, false, "<absent>"}),
                         [](const ::testing::TestParamInfo<OutsideHoursCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReProvisionSettings, ChangedInformationIsShownToTheUser) {
  ReProvisionAgent agent("admin.name=Ann\nuser.team=Blue\n");
  ASSERT_TRUE(agent.server.ready());
  qvp_test::NotifierListener notifier;
  const auto informationNotices = [&notifier] {
    size_t notices = 0;
    for (const std::string& request : notifier.requests()) notices += countOf(request, "sie_information_changed");
    return notices;
  };

  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"admin.name", "Ann"}, {"user.team", "Blue"}}))));
  EXPECT_EQ(informationNotices(), 0u) << "nothing changed";

  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"admin.name", "Ann"}, {"user.team", "Red"}}))));
  EXPECT_EQ(informationNotices(), 1u) << agent.log();

  EXPECT_TRUE(agent.applyPing(pingReply(mapItem("SettingsResponse", {{"admin.name", "Ann"}, {"other.key", "x"}}))));
  EXPECT_EQ(informationNotices(), 1u) << "another key is no information";
}

struct TransferPolicyCase {
  const char* name;
  const char* dataTransfer;
  const char* fileTransfer;
  const char* fileTransferAfter;
  bool cleared;
};

class ReProvisionTransferPolicies : public ::testing::TestWithParam<TransferPolicyCase> {};

TEST_P(ReProvisionTransferPolicies, ExcludeEachOtherAndClearWhenNoneApplies) {
  const TransferPolicyCase& policies = GetParam();
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  qvp::QvpContext& context = agent.server.agent();
  agent.options().setVolatileOption("is_block_transfers", "1");
  agent.options().setVolatileOption("limit.reached.delivered", "1");
  context.scannersPool().setBlockAllTransfers(true);
  // Seen cleared when "transfers.db" holds the stored, emptied counters.
  qvp_test::countOneApplicationFile(agent.options(), context.transferQuota());

  EXPECT_TRUE(
      agent.applyPing(pingReply(mapItem("SettingsResponse", {{"use.datatransfer.pols", policies.dataTransfer},
                                                             {"use.filetransfer.pols", policies.fileTransfer}}))));

  EXPECT_EQ(agent.option("use.filetransfer.pols"), policies.fileTransferAfter);
  EXPECT_EQ(qvp_test::storedFileCounters(agent.path("/private/etc/qvp")), policies.cleared ? "0|0|0\n" : "");
  EXPECT_EQ(agent.volatileOption("limit.reached.delivered"), policies.cleared ? "0" : "1");
  EXPECT_EQ(agent.volatileOption("is_block_transfers"), policies.cleared ? "0" : "1");
  EXPECT_EQ(context.scannersPool().blockAllTransfers(), !policies.cleared);
}

INSTANTIATE_TEST_SUITE_P(ReProvision, ReProvisionTransferPolicies,
                         ::testing::Values(TransferPolicyCase{"Both", "1", "1", "0", false},
                                           TransferPolicyCase{"DataOnly", "1", "0", "0", false},
                                           TransferPolicyCase{"FileOnly", "0", "1", "1", false},
                                           TransferPolicyCase{"Neither", "0", "0", "0", true}),
                         [](const ::testing::TestParamInfo<TransferPolicyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReProvisionSettings, ExtensionListsAreLowerCased) {
  ReProvisionAgent agent("exclude.filetrace.extensions=TMP;Log\n");
  ASSERT_TRUE(agent.server.ready());

  EXPECT_TRUE(agent.applyPing(pingReply(
      mapItem("SettingsResponse", {{"exclude.cap.extensions", "DOCX;Pdf"}, {"exclude.extensions", "ÄB;C"}}))));

  EXPECT_EQ(agent.option("exclude.cap.extensions"), "docx;pdf");
  EXPECT_EQ(agent.option("exclude.extensions"), "Äb;c") << "only ASCII letters change";
  EXPECT_EQ(agent.option("exclude.filetrace.extensions"), "tmp;log") << "a stored list is lower-cased too";
}

// Deployments for new rights and new content policies each pass the
// file-authorization flags on, which this root has no socket for: one ERROR line
// per such deployment.
const char RIGHTS_DEPLOYED[] = "failed to connect to the kernel socket";

TEST(ReProvisionSettings, ModeChangeIsLoggedAndDeploysTheRightsWithoutNewRights) {
  ReProvisionAgent agent("mode.special=3\n");
  ASSERT_TRUE(agent.server.ready());
  const std::string sameMode =
      pingReply(mapItem("SettingsResponse", {{"mode.functionality", "1"}, {"mode.special", "3"}}));

  size_t deployments = agent.logCount(RIGHTS_DEPLOYED);
  EXPECT_TRUE(agent.applyPing(sameMode));
  EXPECT_EQ(agent.logCount("INFO   Mode changed! functionality: 2 -> 1, special: 3 -> 3"), 1u) << agent.log();
  EXPECT_EQ(agent.logCount(RIGHTS_DEPLOYED) - deployments, 2u) << "for the mode and for the reloaded policies";

  deployments = agent.logCount(RIGHTS_DEPLOYED);
  EXPECT_TRUE(agent.applyPing(sameMode));
  EXPECT_EQ(agent.logCount("Mode changed!"), 1u) << "the same mode again is no change";
  EXPECT_EQ(agent.logCount(RIGHTS_DEPLOYED) - deployments, 1u) << "for the reloaded policies only";
}

// --- Rights, event filter, authorised files, network shares ---------------------

const std::string RULE_FIELDS = textItem("devicetypeid", "1") + textItem("devicevid", "0781") +
                                textItem("devicepid", "5567") + textItem("devicesn", "4C530001") +
                                textItem("rightid", "0");

TEST(ReProvisionRights, ReplacesTheRulesAndTellsTheChecker) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  qvp::QvpContext& context = agent.server.agent();

  EXPECT_TRUE(agent.applyPing(pingReply(arrayItem("RightsResponse", {RULE_FIELDS}) + textItem("RightsHash", "r-md5"))));

  std::string kextText;
  context.rightsList().toStringForKext(kextText, qvp::RightsList::CLIENT_BY_RULES);
  EXPECT_NE(kextText.find("781\t5567\t4C530001"), std::string::npos) << kextText;
  EXPECT_TRUE(context.deviceChecker().policyChanged());
  EXPECT_EQ(agent.option("hash_rights"), "r-md5");
  EXPECT_EQ(agent.logCount("INFO   Received 1 new rights, MD5: 'r-md5'"), 1u) << agent.log();
  EXPECT_EQ(qvp_test::runSqliteTool(agent.path("/private/etc/qvp/rights.s3db"), "select count(*) from device_rights;"),
            "1\n")
      << "the rules are stored";
}

TEST(ReProvisionRights, WithoutHashKeepsTheStoredHashAndStillCounts) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  // Set once the agent runs: a first start forgets a hash whose rules it does not find stored.
  agent.options().setOptionString("hash_rights", "old", false);
  EXPECT_TRUE(agent.applyPing(pingReply(textItem("RightsResponse", ""))));
  EXPECT_EQ(agent.option("hash_rights"), "old");
  EXPECT_EQ(agent.logCount("INFO   Received 0 new rights, MD5: ''"), 1u) << agent.log();
}

TEST(ReProvisionQuickLogFilter, BecomesTheEventFilter) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());

  EXPECT_TRUE(agent.applyPing(pingReply(arrayItem("QLogListResponse", {"1", "28"}) + textItem("QLogListHash", "q"))));

  EXPECT_EQ(agent.option("filter_ql"), "1,28");
  EXPECT_EQ(agent.option("hash_qlogs"), "q");
  EXPECT_EQ(agent.logCount("DEBUG  Setting monitored events list (size: '2')"), 1u) << "the events log's filter";
  EXPECT_EQ(agent.logCount("INFO   Received new QuickLog filter, MD5: q"), 1u);
}

std::string storedWhiteList(const ReProvisionAgent& agent) {
  return qvp_test::runSqliteTool(agent.path("/private/etc/qvp/rights.s3db"),
                                 "select item_name || '=' || item_data from file_rights "
                                 "where item_type=1 order by 1;");
}

TEST(ReProvisionFileWhiteList, UnchangedHashReplacesTheListInMemoryOnly) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());
  qvp::FileWhiteList& whiteList = agent.server.agent().fileWhiteList();

  EXPECT_TRUE(agent.applyPing(pingReply(arrayItem("WhiteListResponse", {"<item>a.pdf</item><item>d1</item>"}) +
                                        textItem("WhiteListHash", "w1"))));
  EXPECT_EQ(storedWhiteList(agent), "a.pdf=d1\n");
  EXPECT_EQ(agent.logCount("INFO   Received new file white list, MD5: w1"), 1u);

  EXPECT_TRUE(agent.applyPing(pingReply(arrayItem("WhiteListResponse", {"<item>b.doc</item><item>d2</item>"}) +
                                        textItem("WhiteListHash", "w1"))));
  const auto items = whiteList.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.begin()->name, "b.doc");
  EXPECT_EQ(storedWhiteList(agent), "a.pdf=d1\n") << "not saved";
  EXPECT_EQ(agent.logCount("INFO   Received file white list, but is has not changed, MD5: w1"), 1u);
  EXPECT_EQ(agent.option("hash_wlist"), "w1");
}

// The stored hash names the stored list: a list the database refused is asked
// for again at the next Ping instead of being taken as unchanged.
TEST(ReProvisionFileWhiteList, AListThatCouldNotBeStoredKeepsTheHashBefore) {
  const struct {
    const char* heldHash;  // the hash held before, empty for none
    const char* hashAfterTheFailure;
  } cases[] = {
      {"w0", "w0"},
      {"", "<absent>"},
  };
  for (const auto& c : cases) {
    ReProvisionAgent agent;
    ASSERT_TRUE(agent.server.ready());
    // Set once the agent runs: a first start forgets a hash whose list it does not find stored.
    if (*c.heldHash != '\0') agent.options().setOptionString("hash_wlist", c.heldHash, false);
    const std::string database = agent.path("/private/etc/qvp/rights.s3db");
    qvp_test::runSqliteTool(database,
                            "create trigger refuse before insert on file_rights "
                            "begin select raise(abort, 'refused'); end;");
    const std::string reply =
        pingReply(arrayItem("WhiteListResponse", {"<item>a.pdf</item><item>d1</item>"}) + textItem("WhiteListHash", "w1"));

    EXPECT_TRUE(agent.applyPing(reply));
    EXPECT_EQ(agent.option("hash_wlist"), c.hashAfterTheFailure) << c.heldHash;
    EXPECT_EQ(agent.settingsOnDisk().find("hash_wlist=w1"), std::string::npos) << c.heldHash;

    qvp_test::runSqliteTool(database, "drop trigger refuse;");
    EXPECT_TRUE(agent.applyPing(reply));
    EXPECT_EQ(storedWhiteList(agent), "a.pdf=d1\n") << c.heldHash;
    EXPECT_EQ(agent.option("hash_wlist"), "w1") << c.heldHash;
    EXPECT_NE(agent.settingsOnDisk().find("hash_wlist=w1"), std::string::npos) << c.heldHash;
  }
}

TEST(ReProvisionNetworkShares, BackslashesBecomeSlashesAndEveryShareEndsWithASemicolon) {
  ReProvisionAgent agent;
  ASSERT_TRUE(agent.server.ready());

  EXPECT_TRUE(
      agent.applyPing(pingReply(arrayItem("NetworkShareWhitelistResponse", {"\\\\Server\\Share", "\\\\nas\\docs"}) +
                                textItem("NetworkShareWhitelistHash", "n1"))));

  EXPECT_EQ(agent.option("exclude.network.shares"), "//Server/Share;//nas/docs;");
  EXPECT_EQ(agent.option("hash_network_share_whitelist"), "n1");
  EXPECT_EQ(agent.logCount("DEBUG  Whitelisted network shares: \\\\Server\\Share;\\\\nas\\docs;"), 1u) << agent.log();
  EXPECT_EQ(agent.logCount("INFO   Received new network share white list, MD5: n1"), 1u);

  EXPECT_TRUE(agent.applyPing(
      pingReply(arrayItem("NetworkShareWhitelistResponse", {"other"}) + textItem("NetworkShareWhitelistHash", "n1"))));
  EXPECT_EQ(agent.option("exclude.network.shares"), "//Server/Share;//nas/docs;") << "unchanged hash";
  EXPECT_EQ(agent.logCount("INFO   Received network share file white list, but is has not changed, MD5: n1"), 1u);
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/StoreServices.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/GlobalSettingsActions.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/EncryptedFileWriter.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerConfig;
using qvp::DefaultQvpEncryptedStream;
using qvp_test::PolicyDocument;
using qvp_test::SoapEntries;

const char SETTINGS_FOLDER[] = "/private/etc/qvp/";
const char FAMILY_MAP_MISSING[] = "ContentFilteringResponse/DataRestResponse map not found in database.";

// A key and IV of the settings other than the built-in pair.
const char OTHER_KEY_HEX[] = "00112233445566778899aabbccddeeff";
const char OTHER_IV_HEX[] = "0f0e0d0c0b0a09080706050403020100";

class PolicyDocumentLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    qvp_test::prepareForPolicyLoads(root);
  }
  void TearDown() override {
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }

  std::string storedFile(const std::string& name = "reprovision.db") const {
    return root.path(std::string(SETTINGS_FOLDER) + name);
  }
  // Stores a re-provisioning reply with `document` and returns its path.
  std::string store(const PolicyDocument& document, const std::string& name = "reprovision.db") const {
    const std::string path = storedFile(name);
    qvp_test::storeReply(path, qvp_test::contentReply(document));
    return path;
  }

  bool logHas(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
  std::size_t logCount(const std::string& text) const {
    const std::string log = root.logText();
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  }
  // The log written since `from` (a size of the log text).
  std::string logSince(std::size_t from) const { return root.logText().substr(from); }

  static std::size_t ruleCount(const ScannerConfig& config) {
    return config.loadedPolicies()->rulePack->read([](const auto& rules, const auto&) { return rules.size(); });
  }

  void setVolatile(const char* key, const char* value) { services.store.setVolatileOption(key, value); }

  qvp_test::TempRoot root;
  // Before the settings store, whose opening is the first line logged.
  std::string logFile = root.enableLog();
  qvp_test::StoreServices services;
};

// The same document stored by the agent's own stream and by openssl loads the
// same policies.
TEST_F(PolicyDocumentLoad, StoredReplyLoadsWhicheverToolEncryptedIt) {
  const PolicyDocument document = PolicyDocument().policyOfKind("First", "0").policyOfKind("Second", "");
  const std::string xml = qvp_test::contentReply(document);
  qvp_test::storeReply(storedFile("ours.db"), xml);
  qvp_test::storeReplyWithOpenssl(storedFile("openssl.db"), xml);

  ScannerConfig ours(&services);
  ScannerConfig theirs(&services);
  ASSERT_TRUE(ours.loadConfig(storedFile("ours.db").c_str(), false, nullptr)) << root.logText();
  ASSERT_TRUE(theirs.loadConfig(storedFile("openssl.db").c_str(), false, nullptr)) << root.logText();
  const std::vector<std::string> expected = {"First", "Second"};
  EXPECT_EQ(qvp_test::loadedPolicyNames(ours), expected);
  EXPECT_EQ(qvp_test::loadedPolicyNames(theirs), expected);

  // Without host services the built-in key is used.
  ScannerConfig hostless(nullptr);
  EXPECT_TRUE(hostless.loadConfig(storedFile("openssl.db").c_str(), false, nullptr));
  EXPECT_EQ(qvp_test::loadedPolicyNames(hostless), expected);
}

TEST_F(PolicyDocumentLoad, KeyOfTheSettingsDecryptsTheStoredReply) {
  services.store.setOptionString(DefaultQvpEncryptedStream::KEY_OPTION, OTHER_KEY_HEX, false);
  services.store.setOptionString(DefaultQvpEncryptedStream::IV_OPTION, OTHER_IV_HEX, false);
  const std::string xml = qvp_test::contentReply(PolicyDocument().policyOfKind("Keyed", "0"));
  qvp_test::storeReplyWithOpenssl(storedFile(), xml, OTHER_KEY_HEX, OTHER_IV_HEX);

  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr)) << root.logText();
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"Keyed"});

  // A file under the built-in key no longer reads; what was in force stays.
  qvp_test::storeReply(storedFile("builtin.db"), xml);
  EXPECT_FALSE(config.loadConfig(storedFile("builtin.db").c_str(), false, nullptr));
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"Keyed"});
  EXPECT_TRUE(logHas("Failed to parse XML file: " + storedFile("builtin.db")));
}

struct KindCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> policies;  // name, kind ("" = no kind item)
  std::map<std::string, std::string> conditions;              // volatile settings
  std::vector<std::string> loaded;
};

TEST_F(PolicyDocumentLoad, KindOfTheCurrentConditionsIsLoaded) {
  const std::vector<KindCase> cases = {
      {"default kind by default", {{"Office", "0"}, {"Away", "1"}}, {}, {"Office"}},
      {"outside the network", {{"Office", "0"}, {"Away", "1"}}, {{"is_outside_network", "1"}}, {"Away"}},
      {"no policy of the selected kind", {{"Office", "0"}}, {{"is_outside_network", "1"}}, {"Office"}},
      {"outside network over outside hours",
       {{"Away", "1"}, {"Night", "4"}},
       {{"is_outside_network", "1"}, {"is_outside_hours", "1"}},
       {"Away"}},
      {"outside hours over transfer limit",
       {{"Night", "4"}, {"Limit", "5"}},
       {{"is_outside_network", "1"}, {"is_outside_hours", "1"}, {"is_block_transfers", "1"}},
       {"Night"}},
      {"transfer limit", {{"Office", "0"}, {"Limit", "5"}}, {{"is_block_transfers", "1"}}, {"Limit"}},
      {"\"01\" is not set", {{"Office", "0"}, {"Away", "1"}}, {{"is_outside_network", "01"}}, {"Office"}},
      {"\"true\" is not set", {{"Office", "0"}, {"Away", "1"}}, {{"is_outside_network", "true"}}, {"Office"}},
      // A policy without a kind is of the default kind and passes every filter.
      {"no kind item", {{"Plain", ""}, {"Away", "1"}}, {}, {"Plain"}},
      {"no kind item outside", {{"Plain", ""}, {"Away", "1"}}, {{"is_outside_network", "1"}}, {"Plain", "Away"}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* key : {"is_outside_network", "is_outside_hours", "is_block_transfers"}) {
      const auto condition = c.conditions.find(key);
      setVolatile(key, condition != c.conditions.end() ? condition->second.c_str() : "");
    }
    PolicyDocument document;
    for (const auto& [name, kind] : c.policies) document.policyOfKind(name, kind);
    const std::size_t logStart = root.logText().size();
    ScannerConfig config(&services);
    ASSERT_TRUE(config.loadConfig(store(document).c_str(), false, nullptr)) << root.logText();
    EXPECT_EQ(qvp_test::loadedPolicyNames(config), c.loaded);
    const std::string log = logSince(logStart);
    for (const auto& policy : c.policies) {
      const bool loaded = std::find(c.loaded.begin(), c.loaded.end(), policy.first) != c.loaded.end();
      const std::string refusal = "ERROR  Failed to load policy: " + policy.first + " from XML [";
      const bool refused = log.find(refusal) != std::string::npos;
      EXPECT_EQ(refused, !loaded) << policy.first << "\n" << log;
    }
  }
}

TEST_F(PolicyDocumentLoad, WithoutHostServicesTheDefaultKindIsLoaded) {
  setVolatile("is_outside_network", "1");
  ScannerConfig config(nullptr);
  ASSERT_TRUE(config.loadConfig(store(PolicyDocument().policyOfKind("Office", "0").policyOfKind("Away", "1")).c_str(),
                                false, nullptr));
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"Office"});
}

TEST_F(PolicyDocumentLoad, NetworkSettingsAreWrittenAfterEveryPolicy) {
  services.store.setOptionInt("rizeze.enable", 1, false);
  qvp_test::makeDirectories(root.path("/etc/qvp"));
  PolicyDocument document;
  document.global(cf::RIZEZE_GLOBAL_KEY, qvp_test::soapItem("domain_blacklist", qvp_test::soapStrings({"a.example"})))
      .policy("Web", {{"kind", "0"},
                      {"policy-action", "block"},
                      {"app-list-channel", qvp_test::appChannelList({{"Uploader", cf::CHANNEL_NETWORK_FIRST}})}});
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(store(document).c_str(), false, nullptr)) << root.logText();
  const std::string settings = root.readFile("/etc/qvp/rizeze/rizeze_settings.json");
  EXPECT_NE(settings.find("\"Uploader\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("a.example"), std::string::npos) << settings;
}

// The network channels are enabled only by "rizeze.enable" 1; otherwise an
// application listed on them does not put the policy's network traffic under
// control.
TEST_F(PolicyDocumentLoad, NetworkChannelsNeedTheNetworkSettingAtExactlyOne) {
  const PolicyDocument document = PolicyDocument().policy(
      "Web", {{"kind", "0"},
              {"policy-action", "block"},
              {"app-list-channel", qvp_test::appChannelList({{"Copier", cf::CHANNEL_FILE_TRANSFER},
                                                             {"Uploader", cf::CHANNEL_NETWORK_FIRST}})}});
  const std::string path = store(document);
  const std::vector<std::pair<int, bool>> cases = {{0, false}, {1, true}, {2, false}};
  for (const auto& [setting, networkControlled] : cases) {
    SCOPED_TRACE(setting);
    services.store.setOptionInt("rizeze.enable", setting, false);
    ScannerConfig config(&services);
    ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr));
    EXPECT_EQ(config.shouldScanNetworkTrafic(), networkControlled);
    EXPECT_TRUE(config.getAppPolicies("Copier", nullptr).has_value());
  }
}

TEST_F(PolicyDocumentLoad, EmptyContextualRulesLeaveThePackEmpty) {
  const std::string packFile = std::string(__FILE__).substr(0, std::string(__FILE__).find_last_of('/')) +
                               "/../../fixtures/contextual/rule_pack.xml";
  const qvp_test::RunResult encoded = qvp_test::runToEnd("/usr/bin/base64", {"-w0", packFile});
  ASSERT_EQ(encoded.exitCode, 0);
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(
      store(PolicyDocument().global("cap_contextual_rules", encoded.output).policyOfKind("P", "0")).c_str(), false,
      nullptr));
  ASSERT_GT(ruleCount(config), 0u);

  ASSERT_TRUE(
      config.loadConfig(store(PolicyDocument().global("cap_contextual_rules", "").policyOfKind("P", "0")).c_str(),
                        false, nullptr));
  EXPECT_EQ(ruleCount(config), 0u);
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"P"});
}

TEST_F(PolicyDocumentLoad, PasswordHoldsBackANewDocumentUntilCleared) {
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(store(PolicyDocument().policyOfKind("Old", "0")).c_str(), false, nullptr));
  EXPECT_TRUE(config.setActivePwdForCAP(true));
  EXPECT_TRUE(config.empty());

  const std::string newFile = store(PolicyDocument().policyOfKind("New", "0"), "reprovision-new.db");
  EXPECT_TRUE(config.loadConfig(newFile.c_str(), false, nullptr));
  EXPECT_TRUE(config.empty());
  EXPECT_TRUE(logHas("INFO   Skipping policy load because a CAP password is in effect [")) << root.logText();
  EXPECT_TRUE(config.reload()) << "a reload while the password holds loads nothing";
  EXPECT_TRUE(config.empty());

  EXPECT_TRUE(config.setActivePwdForCAP(false));
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"New"});
  EXPECT_TRUE(logHas("Setting active pwd for CAP 1 [")) << root.logText();
  EXPECT_TRUE(logHas("Setting active pwd for CAP 0 ["));
}

TEST_F(PolicyDocumentLoad, PingMapIsReadWheneverItExists) {
  const PolicyDocument document = PolicyDocument().policyOfKind("P", "0");
  const std::string reply =
      qvp_test::soapReply({{"Ping", qvp_test::soapItem("ping_interval", "60")},
                           {"Reprovision", qvp_test::soapItem("ContentFilteringResponse", document.items())}});
  qvp_test::storeReply(storedFile(), reply);
  ScannerConfig config(&services);
  EXPECT_FALSE(config.loadConfig(storedFile().c_str(), false, nullptr));
  EXPECT_TRUE(config.empty());
  EXPECT_TRUE(logHas(std::string("DEBUG  ") + FAMILY_MAP_MISSING + " [")) << root.logText();
  EXPECT_TRUE(logHas(" familyValue]"));

  // A ping reply with the family map loads.
  qvp_test::storeReply(storedFile(), qvp_test::familyReply("Ping", "ContentFilteringResponse", document));
  EXPECT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr));
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"P"});
}

TEST_F(PolicyDocumentLoad, FailedLoadKeepsThePoliciesInForce) {
  const std::string good = store(PolicyDocument().global("cap_blocked_files", qvp_test::soapStrings({".exe"}))
                                     .policyOfKind("P", "0"),
                                 "good.db");
  const std::string notXml = storedFile("not-xml.db");
  qvp::EncryptedFileWriter::writeFile(notXml, "this is not a reply");
  const std::string noReturnMap = storedFile("no-map.db");
  qvp_test::storeReply(noReturnMap, qvp_test::soapReply({{"Register", qvp_test::soapItem("status", "ok")}}));
  const std::string noFamily = storedFile("no-family.db");
  qvp_test::storeReply(noFamily, qvp_test::familyReply("Reprovision", "DataRestResponse",
                                                       PolicyDocument().policyOfKind("P", "0")));
  const std::string folder = storedFile("folder.db");
  mkdir(folder.c_str(), 0755);

  struct FailureCase {
    std::string path;
    std::string line;
  };
  const std::vector<FailureCase> cases = {
      {storedFile("missing.db"), "DEBUG  File " + storedFile("missing.db") + " doesn't exist ["},
      {folder, "ERROR  Failed to open XML file: " + folder + " ["},
      {notXml, "ERROR  Failed to parse XML file: " + notXml + " ["},
      {noReturnMap, "ERROR  invalid database, ReprovisionResponse/PingResponse map not found! ["},
      {noFamily, std::string("DEBUG  ") + FAMILY_MAP_MISSING + " ["},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.path);
    ScannerConfig config(&services);
    ASSERT_TRUE(config.loadConfig(good.c_str(), false, nullptr));
    ASSERT_FALSE(config.empty());
    std::string matched;
    ASSERT_TRUE(config.loadedPolicies()->fileBlacklist->shouldBlockFile("setup.exe", matched));

    const std::size_t logged = root.logText().size();
    EXPECT_FALSE(config.loadConfig(c.path.c_str(), false, nullptr));
    EXPECT_FALSE(config.empty());
    EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"P"});
    EXPECT_TRUE(config.loadedPolicies()->fileBlacklist->shouldBlockFile("setup.exe", matched));
    EXPECT_TRUE(logHas(c.line)) << root.logText();
    EXPECT_NE(logSince(logged).find("ERROR  The policies in " + c.path +
                                    " did not load; the 1 policies loaded before stay in force"),
              std::string::npos)
        << logSince(logged);
    // The failed path is the one a reload reads again.
    EXPECT_FALSE(config.reload());
    EXPECT_FALSE(config.empty());
  }
  EXPECT_TRUE(logHas(" parseCapPolicyFile]"));

  // Before any policy is in force, a failed load leaves the configuration empty
  // and has nothing to keep.
  ScannerConfig fresh(&services);
  const std::size_t logged = root.logText().size();
  EXPECT_FALSE(fresh.loadConfig(storedFile("missing.db").c_str(), false, nullptr));
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(logSince(logged).find("stay in force"), std::string::npos) << logSince(logged);
}

// A document that still parses but one of whose items cannot be read (a broken
// or hostile reply, a damaged stored file) is refused whole, wherever the item
// stands: installing the rest would drop what the item held and report success.
TEST_F(PolicyDocumentLoad, ReloadWithADamagedItemKeepsThePoliciesInForce) {
  using qvp_test::soapItem;
  using qvp_test::soapMapList;
  using qvp_test::soapStrings;
  const std::string guard = soapItem("Guard", qvp_test::soapItems({{"kind", "0"},
                                                                   {"policy-action", "block"},
                                                                   {"word-list", soapStrings({"topsecret"})}}));
  const std::string other = soapItem("Other", qvp_test::soapItems({{"kind", "0"}, {"policy-action", "report"}}));
  const std::string blocked = soapItem("cap_blocked_files", soapStrings({".exe"}));
  const auto guardWith = [](const qvp_test::SoapEntries& entries) {
    return soapItem("Guard", qvp_test::soapItems(entries));
  };
  struct DamageCase {
    const char* name;
    std::string damagedItem;  // stands in place of the item it replaces, or is added
    const char* replaces;     // "Guard", "cap_blocked_files" or null
    std::string part;  // as the ERROR and the event name it
  };
  const std::string guardPart = "the policy \"Guard\"";
  // The part named, then what in it does not read.
  const auto guardDamage = [&guardPart](const std::string& why) { return guardPart + " (" + why + ")"; };
  const std::vector<DamageCase> cases = {
      {"text for a map", soapItem("Guard", "garbage"), "Guard", guardDamage("holds text where entries belong")},
      {"empty value", soapItem("Guard", ""), "Guard", guardDamage("is no map of entries")},
      {"elements that are no entries", soapItem("Guard", "<policy-type>1</policy-type><kind>0</kind>"), "Guard",
       guardDamage("holds the element \"policy-type\" among its entries")},
      {"entries without keys", soapItem("Guard", "<item><value>0</value></item>"), "Guard",
       guardDamage("its entry 1 has no key")},
      {"no value", "<item><key>Guard</key></item>", "Guard",
       "the list of items of ContentFilteringResponse (its entry {guard} has no value)"},
      {"a list holding text", guardWith({{"kind", "0"}, {"word-list", "topsecret"}}), "Guard",
       guardDamage("its \"word-list\" holds text where entries belong")},
      {"a map holding stray elements", guardWith({{"kind", "0"}, {"content", "<wordlist>block</wordlist>"}}), "Guard",
       guardDamage("its \"content\" holds the element \"wordlist\" among its entries")},
      {"an incomplete dictionary file", guardWith({{"kind", "0"}, {"files-list", soapMapList({{{"name", "D"}}})}}),
       "Guard", guardDamage("its \"files-list\": its entry 1 has no \"hash\"")},
      {"an application without a name",
       guardWith({{"kind", "0"}, {"app-list-channel", soapMapList({{{"channel", "1"}}})}}), "Guard",
       guardDamage("its \"app-list-channel\" holds an entry that names no application")},
      {"a policy entry without its key",
       soapItem("Guard",
                "<item><key>kind</key><value>0</value></item><item><value><item>topsecret</item></value></item>"),
       "Guard", guardDamage("its entry 2 has no key")},
      {"a policy entry without its value", soapItem("Guard", "<item><key>kind</key><value>0</value></item>"
                                                             "<item><key>word-list</key></item>"),
       "Guard", guardDamage("its entry 2 has no value")},
      {"a word held in an element", guardWith({{"kind", "0"}, {"word-list", "<item><b>topsecret</b></item>"}}), "Guard",
       guardDamage("its \"word-list\": its entry 1 holds the element \"b\"")},
      {"a content entry without its key", guardWith({{"kind", "0"}, {"content", "<item><value>block</value></item>"}}),
       "Guard", guardDamage("its \"content\": its entry 1 has no key")},
      {"a blocked name held in an element", soapItem("cap_blocked_files", "<item><b>.exe</b></item>"),
       "cap_blocked_files",
       "the item \"cap_blocked_files\" (its entry 1 holds the element \"b\")"},
      {"an item without a key", "<item><value>" + qvp_test::soapItems({{"kind", "0"}}) + "</value></item>", nullptr,
       "the list of items of ContentFilteringResponse (its entry {new} has no key)"},
      {"blocked names as text", soapItem("cap_blocked_files", ".exe"), "cap_blocked_files",
       "the item \"cap_blocked_files\" (holds text where entries belong)"},
      {"dictionaries as text", soapItem("dictionaries", "garbage"), nullptr,
       "the item \"dictionaries\" (holds text where entries belong)"},
      {"network settings as text", soapItem(cf::RIZEZE_GLOBAL_KEY, "garbage"), nullptr,
       std::string("the item \"") + cf::RIZEZE_GLOBAL_KEY + "\" (holds text where entries belong)"},
      // "not a rule pack" in Base64.
      {"a rule pack that does not parse", soapItem("cap_contextual_rules", "bm90IGEgcnVsZSBwYWNr"), nullptr,
       "the item \"cap_contextual_rules\" (its text is no rule pack)"},
      {"an item given twice", soapItem("Other", qvp_test::soapItems({{"kind", "0"}})), nullptr,
       "the list of items of ContentFilteringResponse (holds the key \"Other\" twice)"},
  };
  const std::string path = storedFile();
  const auto storeItems = [&path](const std::string& items) {
    qvp_test::storeReply(path, qvp_test::soapReply({{"Reprovision", soapItem("ContentFilteringResponse", items)}}));
  };
  const std::vector<std::string> inForce = {"Guard", "Other"};
  for (const DamageCase& c : cases) {
    for (const bool damagedFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (damagedFirst ? ", first" : ", last"));
      // Where the family map names an entry by its place: the damaged item's.
      std::string part = c.part;
      const std::size_t place = part.find('{');
      if (place != std::string::npos) {
        const std::string which = part.substr(place, part.find('}') - place + 1);
        const int index = damagedFirst ? 1 : (c.replaces != nullptr ? 3 : 4);
        part.replace(place, which.size(), std::to_string(index));
      }
      storeItems(blocked + guard + other);
      ScannerConfig config(&services);
      ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr)) << root.logText();
      ASSERT_EQ(qvp_test::loadedPolicyNames(config), inForce);
      services.integrityFailures.clear();

      const std::string replaces = c.replaces != nullptr ? c.replaces : "";
      const std::string rest =
          (replaces == "cap_blocked_files" ? "" : blocked) + (replaces == "Guard" ? "" : guard) + other;
      storeItems(damagedFirst ? c.damagedItem + rest : rest + c.damagedItem);
      const std::size_t logged = root.logText().size();
      EXPECT_FALSE(config.reload());
      EXPECT_EQ(qvp_test::loadedPolicyNames(config), inForce);
      std::string matched;
      EXPECT_TRUE(config.loadedPolicies()->fileBlacklist->shouldBlockFile("setup.exe", matched));
      const std::string log = logSince(logged);
      EXPECT_NE(log.find("ERROR  The policies in " + path + " did not load (" + part +
                         " cannot be read); the 2 policies loaded before stay in force ["),
                std::string::npos)
          << log;
      EXPECT_EQ(services.integrityFailures,
                std::vector<std::string>{"Content policies|" + part + " cannot be read: the 2 policies in force stay"});
    }
  }

  // A policy of another kind is left out on purpose: the rest loads, untold.
  services.integrityFailures.clear();
  storeItems(blocked + soapItem("Guard", qvp_test::soapItems({{"kind", "1"}})) + other);
  ScannerConfig config(&services);
  const std::size_t logged = root.logText().size();
  EXPECT_TRUE(config.loadConfig(path.c_str(), false, nullptr));
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"Other"});
  EXPECT_NE(logSince(logged).find("ERROR  Failed to load policy: Guard from XML ["), std::string::npos);
  EXPECT_EQ(logSince(logged).find("cannot be read"), std::string::npos) << logSince(logged);
  EXPECT_TRUE(services.integrityFailures.empty());

  // The hash the agent reports names the damaged document, not what is in
  // force: it is forgotten, so that the server sends the document again; one
  // event however often the damaged document comes back, until a load succeeds.
  {
    services.integrityFailures.clear();
    storeItems(blocked + guard + other);
    ScannerConfig config(&services);
    ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr));
    std::string hash;
    for (int round = 0; round < 2; ++round) {
      services.store.setOptionString(cf::CONTENT_POLICY_HASH_OPTION, "hash-of-the-damaged-document", false);
      storeItems(blocked + soapItem("Guard", "garbage") + other);
      EXPECT_FALSE(config.reload());
      EXPECT_EQ(qvp_test::loadedPolicyNames(config), inForce);
      EXPECT_FALSE(services.store.getOptionString(cf::CONTENT_POLICY_HASH_OPTION, hash, "")) << hash;
    }
    EXPECT_EQ(1u, services.integrityFailures.size());
    storeItems(blocked + guard + other);
    EXPECT_TRUE(config.reload());
    storeItems(blocked + soapItem("Guard", "garbage") + other);
    EXPECT_FALSE(config.reload());
    EXPECT_EQ(2u, services.integrityFailures.size()) << "told again after a load that succeeded";
  }

  // With nothing in force to keep (the first start), what can be read protects
  // more than nothing would: it is put in force, and the damage told all the same.
  services.integrityFailures.clear();
  storeItems(blocked + soapItem("Guard", "garbage") + other);
  ScannerConfig fresh(&services);
  const std::size_t freshLogged = root.logText().size();
  EXPECT_FALSE(fresh.loadConfig(path.c_str(), false, nullptr));
  EXPECT_EQ(qvp_test::loadedPolicyNames(fresh), std::vector<std::string>{"Other"});
  std::string matched;
  EXPECT_TRUE(fresh.loadedPolicies()->fileBlacklist->shouldBlockFile("setup.exe", matched));
  const std::string garbagePart = guardDamage("holds text where entries belong");
  EXPECT_NE(logSince(freshLogged).find("ERROR  The policies in " + path + " did not load whole (" + garbagePart +
                                       " cannot be read); no policy was in force, so the 1 that could be read are ["),
            std::string::npos)
      << logSince(freshLogged);
  EXPECT_EQ(services.integrityFailures,
            std::vector<std::string>{"Content policies|" + garbagePart +
                                     " cannot be read: the 1 policies that could be read are in force"});
}

// The reply's own map is read whole too: an item of it that lost its key could
// be the family map, and the document would read as one without policies.
TEST_F(PolicyDocumentLoad, AReplyMapThatDoesNotReadWholeKeepsThePoliciesInForce) {
  const PolicyDocument document = PolicyDocument().policyOfKind("P", "0");
  ScannerConfig config(&services);
  ASSERT_TRUE(config.loadConfig(store(document).c_str(), false, nullptr));
  services.integrityFailures.clear();
  qvp_test::storeReply(storedFile(), qvp_test::soapReply({{"Reprovision",
                                                           qvp_test::soapItem("ContentFilteringResponse",
                                                                              document.items()) +
                                                               "<item><value>60</value></item>"}}));
  EXPECT_FALSE(config.reload());
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"P"});
  EXPECT_EQ(services.integrityFailures,
            std::vector<std::string>{
                "Content policies|the reply's map (its entry 2 has no key) cannot be read: the 1 policies in force "
                "stay"});
}

// A document past a load's limits (policies, keywords, expressions) is refused
// whole with an ERROR that names the limit, and the policies in force stay; a
// document at the limits loads.
TEST_F(PolicyDocumentLoad, DocumentPastTheLoadLimitsKeepsThePoliciesInForce) {
  const auto wordsPolicy = [](PolicyDocument& document, const std::string& name, int words) {
    std::vector<std::string> list;
    for (int i = 0; i < words; ++i) list.push_back(name + "word" + std::to_string(i));
    document.policy(name, {{"kind", "0"},
                           {"policy-action", "report"},
                           {"content", qvp_test::soapItem("wordlist", "report")},
                           {"word-list", qvp_test::soapStrings(list)}});
  };
  const auto expressionsPolicy = [](PolicyDocument& document, const std::string& name, int expressions) {
    std::vector<std::string> list;
    for (int i = 0; i < expressions; ++i) list.push_back("CODE" + std::to_string(i) + "-[0-9]{4} |&amp;&amp;| code");
    document.policy(name, {{"kind", "0"},
                           {"policy-action", "report"},
                           {"content", qvp_test::soapItem("regex", "report")},
                           {"regex-list", qvp_test::soapStrings(list)}});
  };
  struct LimitCase {
    const char* what;
    std::function<void(PolicyDocument&, int)> fill;
  };
  const std::vector<LimitCase> cases = {
      {"policies",
       [](PolicyDocument& document, int count) {
         for (int i = 0; i < count; ++i) document.policyOfKind("P" + std::to_string(i), "0");
       }},
      {"keywords", [&](PolicyDocument& document, int count) { wordsPolicy(document, "W", count); }},
      {"regular expressions", [&](PolicyDocument& document, int count) { expressionsPolicy(document, "R", count); }},
  };
  ScannerConfig::LoadLimits limits;
  limits.policies = 4;
  limits.keywords = 4;
  limits.expressions = 4;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerConfig config(&services);
    config.setLoadLimits(limits);
    ASSERT_TRUE(config.loadConfig(store(PolicyDocument().policyOfKind("Before", "0"), "before.db").c_str(), false,
                                  nullptr));
    PolicyDocument atLimit;
    c.fill(atLimit, 4);
    EXPECT_TRUE(config.loadConfig(store(atLimit, "at.db").c_str(), false, nullptr)) << root.logText();
    ASSERT_TRUE(config.loadConfig(storedFile("before.db").c_str(), false, nullptr));

    PolicyDocument past;
    c.fill(past, 5);
    const std::size_t logged = root.logText().size();
    const std::string path = store(past, "past.db");
    EXPECT_FALSE(config.loadConfig(path.c_str(), false, nullptr));
    EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"Before"});
    EXPECT_NE(logSince(logged).find("ERROR  The policies in " + path + " hold more than 4 " + c.what +
                                    ", the most one load takes; they are refused"),
              std::string::npos)
        << logSince(logged);
  }
}

TEST_F(PolicyDocumentLoad, ReloadBeforeAnyLoadFails) {
  ScannerConfig config(&services);
  EXPECT_FALSE(config.reload());
  EXPECT_FALSE(config.setActivePwdForCAP(false));
  EXPECT_EQ(logCount("ERROR  reload called, but no policy was ever loaded! ["), 2u) << root.logText();
  EXPECT_EQ(logCount(" reload]"), 2u);
}

// The extraction options are read by each load and go in force with it: a load
// that fails leaves those of the policies in force, and the empty set of an
// offline password keeps them.
TEST_F(PolicyDocumentLoad, OptionsGoInForceWithTheLoadThatReadThem) {
  const auto options = [](const ScannerConfig& config) {
    const auto loaded = config.loadedPolicies();
    return std::make_pair(loaded->metadataExtraction, loaded->maxRecursionLevel);
  };
  ScannerConfig config(&services);
  const std::string path = store(PolicyDocument().policyOfKind("P", "0"));
  ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr));
  EXPECT_EQ(options(config), std::make_pair(true, 0u));

  services.store.setOptionInt("scan.metadata", 0, false);
  services.store.setOptionInt("cap.text_extractor_max_recursion_level", 7, false);
  EXPECT_FALSE(config.loadConfig(storedFile("missing.db").c_str(), false, nullptr));
  EXPECT_EQ(options(config), std::make_pair(true, 0u)) << "a load that fails changes nothing";
  ASSERT_TRUE(config.loadConfig(path.c_str(), false, nullptr));
  EXPECT_EQ(options(config), std::make_pair(false, 7u));
  ASSERT_TRUE(config.setActivePwdForCAP(true));
  EXPECT_TRUE(config.empty());
  EXPECT_EQ(options(config), std::make_pair(false, 7u));
}

TEST_F(PolicyDocumentLoad, DataAtRestFamilyIsLoadedOnRequest) {
  PolicyDocument document;
  document.global("sdr_action", "start").global("sdr_scan_id", "scan-7").policyOfKind("Discovery", "0");
  qvp_test::storeReply(storedFile("sdr.db"), qvp_test::familyReply("Reprovision", "DataRestResponse", document));
  ScannerConfig config(&services);
  EXPECT_FALSE(config.loadConfig(storedFile("sdr.db").c_str(), false, nullptr));
  ASSERT_TRUE(config.loadConfig(storedFile("sdr.db").c_str(), true, nullptr));
  EXPECT_EQ(qvp_test::loadedPolicyNames(config), std::vector<std::string>{"Discovery"});
  EXPECT_EQ(config.getSdrAction(), "start");
  EXPECT_EQ(config.getSdrScanId(), "scan-7");
}

TEST_F(PolicyDocumentLoad, DataAtRestCommandIsReadAlone) {
  PolicyDocument document;
  document.global("sdr_action", "stop").global("sdr_scan_id", "scan-9").policyOfKind("Discovery", "0");
  qvp_test::storeReply(storedFile("sdr.db"), qvp_test::familyReply("Reprovision", "DataRestResponse", document));
  ScannerConfig config(&services);
  ASSERT_TRUE(config.readSdrActionAndScanId(storedFile("sdr.db").c_str()));
  EXPECT_EQ(config.getSdrAction(), "stop");
  EXPECT_EQ(config.getSdrScanId(), "scan-9");
  EXPECT_TRUE(config.empty()) << "no policy is loaded";

  store(PolicyDocument().policyOfKind("P", "0"), "content.db");
  EXPECT_FALSE(config.readSdrActionAndScanId(storedFile("content.db").c_str()));
  EXPECT_EQ(config.getSdrAction(), "");
  EXPECT_EQ(config.getSdrScanId(), "");
  EXPECT_TRUE(logHas(std::string(FAMILY_MAP_MISSING) + " [")) << root.logText();
  EXPECT_FALSE(config.readSdrActionAndScanId(storedFile("missing.db").c_str()));
}

// An order read in part could start or stop a job the server did not order: a
// family map or order that does not read whole gives none.
TEST_F(PolicyDocumentLoad, DataAtRestCommandThatDoesNotReadWholeIsNone) {
  const std::vector<std::pair<PolicyDocument, std::string>> cases = {
      {PolicyDocument().global("sdr_action", "<b>stop</b>").global("sdr_scan_id", "scan-9"),
       "its \"sdr_action\" holds the element \"b\" where text belongs"},
      {PolicyDocument().global("sdr_action", "stop").global("sdr_scan_id", "scan<!--x-->-9"),
       "its \"sdr_scan_id\" holds a comment inside its text"},
      {PolicyDocument().global("sdr_scan_id", "").global("sdr_action", "stop").global("sdr_scan_id", "scan-9"),
       "the list of items of DataRestResponse holds the key \"sdr_scan_id\" twice"},
  };
  for (const auto& [document, damage] : cases) {
    SCOPED_TRACE(damage);
    qvp_test::storeReply(storedFile("sdr.db"), qvp_test::familyReply("Reprovision", "DataRestResponse", document));
    ScannerConfig config(&services);
    config.setSdrAction("old");
    EXPECT_FALSE(config.readSdrActionAndScanId(storedFile("sdr.db").c_str()));
    EXPECT_EQ(config.getSdrAction(), "");
    EXPECT_EQ(config.getSdrScanId(), "");
    EXPECT_TRUE(logHas("ERROR  The data-at-rest order in " + storedFile("sdr.db") + " cannot be read (" + damage +
                       "); none is taken ["))
        << root.logText();
  }
}

TEST_F(PolicyDocumentLoad, DataAtRestObjectActionsAreReadAsMaps) {
  const std::string actions = qvp_test::soapMapList({{{"object_id", "1"}, {"action", "delete"}},
                                                     {{"object_id", "2"}, {"action", "encrypt"}}});
  qvp_test::storeReply(storedFile("sdr.db"),
                       qvp_test::soapReply({{"Reprovision", qvp_test::soapItem("sdr_object_actions", actions)}}));
  cf::SoapAdapter adapter("m");
  std::vector<std::map<std::string, std::string>> out;
  ASSERT_TRUE(ScannerConfig::parseSdrDbFile(storedFile("sdr.db").c_str(), "sdr_object_actions", adapter, out, nullptr));
  const std::vector<std::map<std::string, std::string>> expected = {{{"object_id", "1"}, {"action", "delete"}},
                                                                    {{"object_id", "2"}, {"action", "encrypt"}}};
  EXPECT_EQ(out, expected);

  EXPECT_FALSE(ScannerConfig::parseSdrDbFile(storedFile("sdr.db").c_str(), "other_actions", adapter, out, nullptr));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(logHas(std::string(FAMILY_MAP_MISSING) + " [")) << root.logText();
  EXPECT_TRUE(logHas(" parseSdrDbFile]"));
  EXPECT_FALSE(
      ScannerConfig::parseSdrDbFile(storedFile("missing.db").c_str(), "sdr_object_actions", adapter, out, nullptr));
}

// Objects whose fields do not read whole give no object at all: acting on some
// of the files named and not others would be no order the server gave. An
// empty field is left out, and an object left empty too.
TEST_F(PolicyDocumentLoad, DataAtRestObjectActionsThatDoNotReadWholeGiveNone) {
  const std::string good = "<item>" + qvp_test::soapItems({{"object_id", "1"}, {"action", "delete"}}) + "</item>";
  struct ObjectsCase {
    std::string objects;
    std::string damage;  // empty: reads whole
  };
  const std::vector<ObjectsCase> cases = {
      {good + "<item>" + qvp_test::soapItems({{"object_id", ""}}) + "</item><item/>", ""},
      {good + "<item>" + qvp_test::soapItems({{"object_id", "<b>2</b>"}}) + "</item>",
       "the list \"sdr_object_actions\": its entry 2: its \"object_id\" holds the element \"b\" where text belongs"},
      {good + "<w/>", "the list \"sdr_object_actions\" holds the element \"w\" among its entries"},
      {good + "<item>" + qvp_test::soapItems({{"action", "1"}, {"action", "2"}}) + "</item>",
       "the list \"sdr_object_actions\": its entry 2 holds the key \"action\" twice"},
      {"<item><item><key>action</key><value>1<!--x--></value></item></item>",
       "the list \"sdr_object_actions\": its entry 1: its \"action\" holds a comment inside its text"},
  };
  for (const ObjectsCase& c : cases) {
    SCOPED_TRACE(c.objects);
    qvp_test::storeReply(storedFile("sdr.db"),
                         qvp_test::soapReply({{"Reprovision", qvp_test::soapItem("sdr_object_actions", c.objects)}}));
    cf::SoapAdapter adapter("m");
    std::vector<std::map<std::string, std::string>> out;
    const bool read =
        ScannerConfig::parseSdrDbFile(storedFile("sdr.db").c_str(), "sdr_object_actions", adapter, out, nullptr);
    EXPECT_EQ(read, c.damage.empty());
    if (read) {
      EXPECT_EQ(out, (std::vector<std::map<std::string, std::string>>{{{"object_id", "1"}, {"action", "delete"}}}));
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_TRUE(logHas("ERROR  The data-at-rest objects in " + storedFile("sdr.db") + " cannot be read (" + c.damage +
                         "); none is taken ["))
          << root.logText();
    }
  }
}

}  // namespace

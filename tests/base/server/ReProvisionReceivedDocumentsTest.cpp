// A policy document the server sends takes the stored one's place only once it
// has loaded whole: one that does not leaves the stored file byte for byte, the
// policies in force and the hash as they were, also during an offline content
// password, whose end puts back what it suspended. The data-at-rest orders the
// server sends are stored under the same rule. Run against the real agent
// context, its encrypted stored files and its scanner configuration.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/DbTestSupport.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/RecordedThreat.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/server/ReProvision.h"
#include "src/base/server/ServerReply.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "support/EventsLogHarness.h"
#include "support/FileProbes.h"
#include "support/ServerConversation.h"
#include "support/XmlMutations.h"

namespace {

using qvp_test::PolicyDocument;
using qvp_test::ServerConversation;
using qvp_test::soapItem;
using qvp_test::soapItems;
using qvp_test::soapStrings;
using qvp_test::textItem;

const char SETTINGS_FOLDER[] = "/private/etc/qvp/";
const char CONTENT_POLICY_FILE[] = "/private/etc/qvp/reprovision.db";
const char SDR_POLICY_FILE[] = "/private/etc/qvp/sdr.db";
const char SDR_OBJECTS_FILE[] = "/private/etc/qvp/sdr_obj.db";
const char DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";

const char KEYWORD[] = "confidential";
const std::string KEYWORD_TEXT = "The quarterly memo is confidential and stays in the office.\n";

// The family items of a content policy `name` that reports the keyword.
std::string keywordPolicy(const std::string& name = "Keywords") {
  return PolicyDocument()
      .policy(name, {{"kind", "0"},
                     {"policy-action", "report"},
                     {"content", soapItem("wordlist", "report")},
                     {"word-list", soapStrings({KEYWORD})}})
      .items();
}

// A Ping reply with the content policy family `familyItems` and its hash.
std::string contentPing(const std::string& familyItems, const std::string& hash) {
  return qvp_test::soapReply("Ping", soapItem("ContentFilteringResponse", familyItems) +
                                         textItem("ContentFilteringHashPolicies", hash));
}

// The agent with a content policy in force, as received from the server.
class ReceivingAgent {
 public:
  ReceivingAgent()
      : server("filter_ql=35\n", [](qvp_test::TempRoot& root) { qvp_test::prepareForPolicyLoads(root); }) {
    // As in the daemon, findings of the job manager go to the agent's events.
    if (server.ready()) qvp::g_qvpContext = &server.agent();
  }
  ~ReceivingAgent() {
    qvp::g_qvpContext = nullptr;
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }

  bool ready() const { return server.ready(); }
  bool applyPing(const std::string& text) {
    qvp::ServerReply reply;
    EXPECT_TRUE(reply.parse(text, "Ping")) << text;
    return qvp::qvpReProvision("", server.agent(), &reply);
  }
  cf::ScannerConfig& config() { return server.agent().scannerConfig(); }
  bool setPassword(bool active) { return config().setActivePwdForCAP(active); }

  std::string option(const char* key) {
    std::string value;
    server.agent().options().getOptionString(key, value, "<absent>");
    return value;
  }
  // The bytes of a stored file, as stored.
  std::string stored(const char* file) const { return qvp_test::readStoredFile(server.root.path(file)); }
  bool exists(const char* file) const { return server.root.exists(file); }
  std::string path(const char* file) const { return server.root.path(file); }
  std::string integrityEvents() const {
    return qvp_test::eventRows(server.root.path(DATABASE_FILE), "file_name, file_type", " WHERE event_type = 35");
  }
  size_t logCount(const std::string& text) const { return qvp_test::countOf(server.root.logText(), text); }
  // Files written aside and left in the settings folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    DIR* dir = opendir(server.root.path(SETTINGS_FOLDER).c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).find(".tmp-") != std::string::npos) names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
  }

  // Whether a scan of a text holding the keyword, under what `scanned` has in
  // force, finds it.
  bool findsKeyword(cf::ScannerConfig& scanned) {
    std::vector<qvp_test::RecordedThreat> reports;
    cf::PolicySet policies;
    scanned.getPoliciesList(policies);
    cf::ScanContext context("", policies, &scanned, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                            &server.agent().appServices(), cf::ProcessInfo("Finder"), nullptr, nullptr);
    cf::scanBuffer(KEYWORD_TEXT.data(), KEYWORD_TEXT.size(), scanned, context);
    for (const auto& report : reports) {
      if (report.text == KEYWORD) return true;
    }
    return false;
  }
  bool findsKeyword() { return findsKeyword(config()); }

  // What a start of the agent would put in force: the policies of the stored
  // document loaded into a configuration of their own, and whether they find the
  // keyword.
  std::string afterARestart() {
    cf::ScannerConfig restarted(&server.agent().appServices());
    restarted.loadConfig(path(CONTENT_POLICY_FILE).c_str(), false, nullptr);
    return inForce(restarted);
  }
  // The policies `scanned` holds, and whether they find the keyword.
  std::string inForce(cf::ScannerConfig& scanned) {
    std::string names;
    for (const std::string& name : qvp_test::loadedPolicyNames(scanned)) names += (names.empty() ? "" : ",") + name;
    return (names.empty() ? "no policy" : names) + (findsKeyword(scanned) ? ": finds the keyword" : ": finds nothing");
  }
  std::string inForce() { return inForce(config()); }

  ServerConversation server;
};

const char KEYWORDS_IN_FORCE[] = "Keywords: finds the keyword";

// ---------------------------------------------------------------------------
// Content policies

struct DamagedDocument {
  const char* name;
  std::string familyItems;
};

// Documents that do not load whole, each damaged in another place: the policy,
// the list of items, a global list, the network-DLP settings (which a document
// read aside during a password does not write).
const DamagedDocument DAMAGED_DOCUMENTS[] = {
    {"a policy of text", soapItem("Keywords", "garbage")},
    {"the list of items as text", "garbage"},
    {"blocked names as text", keywordPolicy("Other") + soapItem("cap_blocked_files", "garbage")},
    {"network-DLP settings as text", keywordPolicy("Other") + soapItem("rizeze_global", "garbage")},
};

TEST(ReceivedContentPolicy, ADocumentThatDoesNotLoadWholeLeavesTheStoredOneThePoliciesAndTheHash) {
  for (const bool password : {false, true}) {
    for (const DamagedDocument& damaged : DAMAGED_DOCUMENTS) {
      SCOPED_TRACE(std::string(damaged.name) + (password ? ", during an offline password" : ""));
      ReceivingAgent agent;
      ASSERT_TRUE(agent.ready());
      agent.applyPing(contentPing(keywordPolicy(), "h-good"));
      ASSERT_EQ(agent.inForce(), KEYWORDS_IN_FORCE) << agent.server.root.logText();
      ASSERT_EQ(agent.option("cf_hash"), "h-good");
      const std::string storedBefore = agent.stored(CONTENT_POLICY_FILE);
      if (password) {
        ASSERT_TRUE(agent.setPassword(true));
        ASSERT_FALSE(agent.findsKeyword()) << "the password suspends the policies";
      }

      agent.applyPing(contentPing(damaged.familyItems, "h-damaged"));

      EXPECT_TRUE(agent.stored(CONTENT_POLICY_FILE) == storedBefore) << "byte for byte";
      EXPECT_NE(agent.option("cf_hash"), "h-damaged") << "the server is asked again";
      EXPECT_EQ(agent.leftovers(), std::vector<std::string>{});
      EXPECT_EQ(qvp_test::countOf(agent.integrityEvents(), "Content policies|"), 1u) << agent.integrityEvents();
      if (password) {
        EXPECT_FALSE(agent.findsKeyword()) << "nothing is put in force during the password";
        EXPECT_TRUE(agent.setPassword(false));
      }
      EXPECT_EQ(agent.inForce(), KEYWORDS_IN_FORCE) << agent.server.root.logText();
      EXPECT_EQ(agent.afterARestart(), KEYWORDS_IN_FORCE);
    }
  }
}

// What a document put in force during the password writes for the network-DLP
// proxy is written when the password ends, with its policies.
TEST(ReceivedContentPolicy, AGoodDocumentDuringAPasswordIsStoredAndInForceWhenItEnds) {
  ReceivingAgent agent;
  ASSERT_TRUE(agent.ready());
  agent.applyPing(contentPing(keywordPolicy(), "h-good"));
  ASSERT_EQ(agent.inForce(), KEYWORDS_IN_FORCE);
  qvp_test::makeDirectories(agent.path("/etc/qvp"));
  const std::string proxySettings = cf::rizezeSettingsPath();
  ASSERT_TRUE(agent.setPassword(true));

  const std::string received =
      contentPing(keywordPolicy("Renamed") + soapItem("rizeze_global", soapItems({{"domain_whitelist", ""},
                                                                                  {"domain_blacklist", ""},
                                                                                  {"app_whitelist", ""}})),
                  "h-new");
  agent.applyPing(received);

  EXPECT_EQ(agent.option("cf_hash"), "h-new");
  EXPECT_EQ(agent.inForce(), "no policy: finds nothing") << "not before the password ends";
  EXPECT_FALSE(qvp_test::exists(proxySettings)) << "nothing written for a document read aside";
  EXPECT_EQ(agent.leftovers(), std::vector<std::string>{});

  EXPECT_TRUE(agent.setPassword(false));
  EXPECT_EQ(agent.inForce(), "Renamed: finds the keyword");
  EXPECT_TRUE(qvp_test::exists(proxySettings));
  EXPECT_EQ(agent.afterARestart(), "Renamed: finds the keyword") << "stored";
  EXPECT_EQ(agent.integrityEvents(), "");
}

// A document that loads but cannot be put in the stored one's place (a folder
// stands there) is not what the stored document is: its hash is not taken.
TEST(ReceivedContentPolicy, ADocumentThatCannotBeStoredLeavesItsHashUntaken) {
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password ? "during an offline password" : "no password");
    ReceivingAgent agent;
    ASSERT_TRUE(agent.ready());
    agent.applyPing(contentPing(keywordPolicy(), "h-good"));
    ASSERT_EQ(agent.inForce(), KEYWORDS_IN_FORCE);
    qvp_test::removeTree(agent.path(CONTENT_POLICY_FILE));
    agent.server.root.writeFile(std::string(CONTENT_POLICY_FILE) + "/inside", "in the way");
    if (password) {
      ASSERT_TRUE(agent.setPassword(true));
    }

    agent.applyPing(contentPing(keywordPolicy("Renamed"), "h-new"));

    EXPECT_EQ(agent.option("cf_hash"), "h-good");
    EXPECT_EQ(agent.logCount("ERROR  The policies received for " + agent.path(CONTENT_POLICY_FILE)), 1u)
        << agent.server.root.logText();
    EXPECT_EQ(agent.leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(agent.exists((std::string(CONTENT_POLICY_FILE) + "/inside").c_str()));
  }
}

// The stored document damaged on the disk during the password: its end puts
// back what the password suspended rather than leave nothing in force.
TEST(ReceivedContentPolicy, APasswordsEndPutsBackTheSuspendedPoliciesWhenTheStoredDocumentDoesNotLoad) {
  ReceivingAgent agent;
  ASSERT_TRUE(agent.ready());
  agent.applyPing(contentPing(keywordPolicy(), "h-good"));
  ASSERT_EQ(agent.inForce(), KEYWORDS_IN_FORCE);
  ASSERT_TRUE(agent.setPassword(true));
  ASSERT_TRUE(agent.setPassword(true)) << "set again while it lasts";
  agent.server.root.writeFile(CONTENT_POLICY_FILE, std::string(4000, '\x5a'), 0600);

  EXPECT_FALSE(agent.setPassword(false));

  EXPECT_EQ(agent.inForce(), KEYWORDS_IN_FORCE);
  EXPECT_EQ(qvp_test::countOf(agent.integrityEvents(), "the 1 policies in force stay"), 1u) << agent.integrityEvents();
}

// ---------------------------------------------------------------------------
// The kind: every damage of one element of a good document

// Whatever a damaged document gives, what is in force (when the password has
// ended), what a restart puts in force and what the hash names agree: either
// the document loaded whole, is stored and its hash taken, or the stored
// document, the policies in force and the hash are those of the good one.
TEST(ReceivedContentPolicy, WhateverDamageADocumentHoldsTheStoredFileThePoliciesInForceAndTheHashAgree) {
  ReceivingAgent agent;
  ASSERT_TRUE(agent.ready());
  const char DAMAGED_HASH[] = "h-damaged";
  const std::vector<qvp_test::XmlMutation> mutations = qvp_test::xmlMutations(
      contentPing(keywordPolicy(), DAMAGED_HASH), qvp_test::replyItemValue("Ping", "ContentFilteringResponse"));
  ASSERT_GT(mutations.size(), 100u);
  size_t tried = 0;
  size_t refused = 0;
  for (const qvp_test::XmlMutation& mutation : mutations) {
    for (const bool password : {false, true}) {
      SCOPED_TRACE(mutation.description + (password ? ", during an offline password" : "") + ":\n" + mutation.xml);
      // Each its own hash, so that a hash taken names one document.
      const std::string hash = "h-" + std::to_string(++tried);
      std::string damaged = mutation.xml;
      damaged.replace(damaged.find(DAMAGED_HASH), std::strlen(DAMAGED_HASH), hash);
      agent.applyPing(contentPing(keywordPolicy(), "h-good-" + hash));
      ASSERT_EQ(agent.inForce(), KEYWORDS_IN_FORCE);
      const std::string storedBefore = agent.stored(CONTENT_POLICY_FILE);
      if (password) agent.setPassword(true);

      agent.applyPing(damaged);
      if (password) agent.setPassword(false);

      const std::string inForce = agent.inForce();
      EXPECT_EQ(agent.afterARestart(), inForce);
      if (agent.option("cf_hash") == hash) {
        EXPECT_FALSE(agent.stored(CONTENT_POLICY_FILE) == storedBefore) << "a hash names the stored document";
      } else {
        ++refused;
        EXPECT_TRUE(agent.stored(CONTENT_POLICY_FILE) == storedBefore);
        EXPECT_EQ(inForce, KEYWORDS_IN_FORCE);
      }
      EXPECT_EQ(agent.leftovers(), std::vector<std::string>{});
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(refused, 20u) << "of " << tried;
  RecordProperty("tried", static_cast<int>(tried));
  RecordProperty("refused", static_cast<int>(refused));
}

// A content item that lost its value leaves the reply's map unreadable: the
// reply is refused whole, told, and its hash not taken.
TEST(ReceivedContentPolicy, AContentItemWithoutItsValueLeavesTheHashUntaken) {
  ReceivingAgent agent;
  ASSERT_TRUE(agent.ready());
  agent.applyPing(contentPing(keywordPolicy(), "h-good"));
  const std::string storedBefore = agent.stored(CONTENT_POLICY_FILE);

  const std::string damaged = qvp_test::soapReply(
      "Ping", "<item><key>ContentFilteringResponse</key><other/></item>" + textItem("ContentFilteringHashPolicies", "h-new"));
  for (int ping = 0; ping < 2; ++ping) {
    qvp::ServerReply reply;
    EXPECT_FALSE(reply.parse(damaged, "Ping"));
    EXPECT_FALSE(qvp::qvpReProvision("", agent.server.agent(), &reply));
  }

  EXPECT_NE(agent.option("cf_hash"), "h-new");
  EXPECT_TRUE(agent.stored(CONTENT_POLICY_FILE) == storedBefore);
  EXPECT_EQ(agent.inForce(), KEYWORDS_IN_FORCE);
  EXPECT_EQ(qvp_test::countOf(agent.integrityEvents(), "Server reply|The reply to Ping cannot be read ("), 1u)
      << agent.integrityEvents();

  // A reply that reads ends the refusal: the next damaged one is told again.
  agent.applyPing(contentPing(keywordPolicy(), "h-good"));
  qvp::ServerReply again;
  EXPECT_FALSE(again.parse(damaged, "Ping"));
  qvp::qvpReProvision("", agent.server.agent(), &again);
  EXPECT_EQ(qvp_test::countOf(agent.integrityEvents(), "Server reply|"), 2u) << agent.integrityEvents();
}

// ---------------------------------------------------------------------------
// A storm of passwords and documents

// Passwords begin and end while good and damaged documents arrive, in and out
// of the password; a scanning thread checks after every end of a password that
// the keyword's policy is in force.
TEST(ReceivedContentPolicy, AfterEveryPasswordInAStormOfDocumentsAPolicyIsInForce) {
  constexpr int ROUNDS = 300;
  ReceivingAgent agent;
  ASSERT_TRUE(agent.ready());
  agent.applyPing(contentPing(keywordPolicy(), "h-start"));
  ASSERT_EQ(agent.inForce(), KEYWORDS_IN_FORCE);

  std::mutex lock;
  std::condition_variable changed;
  int passwordsEnded = 0;
  int checked = 0;
  bool done = false;
  std::atomic<int> misses{0};
  std::thread scanner([&] {
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
      changed.wait(guard, [&] { return done || checked < passwordsEnded; });
      if (checked == passwordsEnded) return;
      guard.unlock();
      if (!agent.findsKeyword()) ++misses;
      guard.lock();
      ++checked;
      changed.notify_all();
    }
  });

  for (int round = 0; round < ROUNDS; ++round) {
    const bool damaged = round % 2 == 1;
    const bool duringPassword = round % 4 < 2;
    const std::string document = damaged ? soapItem("Keywords", "garbage") : keywordPolicy();
    if (duringPassword) agent.setPassword(true);
    agent.applyPing(contentPing(document, "h-" + std::to_string(round)));
    agent.setPassword(false);
    std::unique_lock<std::mutex> guard(lock);
    ++passwordsEnded;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return checked == passwordsEnded; }));
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    changed.notify_all();
  }
  scanner.join();

  EXPECT_EQ(misses.load(), 0) << "of " << ROUNDS << " ends of a password";
  EXPECT_EQ(agent.inForce(), KEYWORDS_IN_FORCE);
  EXPECT_EQ(agent.afterARestart(), KEYWORDS_IN_FORCE);
  EXPECT_EQ(agent.leftovers(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Data-at-rest orders

// The family items of a data-at-rest order `action` under `scanId`, with one
// readable policy and, when `damagedPolicy`, one of text.
std::string order(const char* action, const char* scanId, bool damagedPolicy) {
  PolicyDocument document;
  document.global("sdr_action", action)
      .global("sdr_scan_id", scanId)
      .policy("Cards", {{"kind", "0"},
                        {"policy-action", "report"},
                        {"content", soapItem("credit-card", soapItem("visa", "report"))}});
  if (damagedPolicy) document.global("Names", "garbage");
  return document.items();
}

const char JOB_MANAGER_ORDER[] = "SDR action (old -> new): ";

TEST(ReceivedDataAtRestOrder, AnOrderThatDoesNotReadWholeKeepsTheStoredOneAndItsHashAndWakesNothing) {
  struct Case {
    const char* name;
    std::string items;
  } cases[] = {
      // A stop-and-clear order: carried out, it would empty the jobs database.
      {"a policy of text", soapItem("DataRestResponse", order("4", "scan-2", true))},
      {"the list of items as text", soapItem("DataRestResponse", "garbage")},
      {"no order", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivingAgent agent;
    ASSERT_TRUE(agent.ready());
    agent.applyPing(qvp_test::soapReply("Ping", soapItem("DataRestResponse", order("3", "scan-1", false)) +
                                                    textItem("DataRestHashPolicies", "h-sdr-1")));
    ASSERT_EQ(agent.option("sdr_hash"), "h-sdr-1");
    ASSERT_EQ(agent.logCount("'stopDiscovery', scanId is: scan-1"), 1u) << agent.server.root.logText();
    const std::string storedBefore = agent.stored(SDR_POLICY_FILE);
    const size_t ordersBefore = agent.logCount(JOB_MANAGER_ORDER);

    const std::string damaged = qvp_test::soapReply("Ping", c.items + textItem("DataRestHashPolicies", "h-sdr-2"));
    agent.applyPing(damaged);
    agent.applyPing(damaged);

    EXPECT_TRUE(agent.stored(SDR_POLICY_FILE) == storedBefore) << "byte for byte";
    EXPECT_EQ(agent.option("sdr_hash"), "h-sdr-1") << "the server is asked again";
    EXPECT_EQ(agent.logCount(JOB_MANAGER_ORDER), ordersBefore) << "the job manager was not woken with it";
    EXPECT_EQ(agent.logCount("scanId is: scan-2"), 0u);
    EXPECT_EQ(agent.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(qvp_test::countOf(agent.integrityEvents(), "Data-at-rest policies|"), 1u)
        << "once for the document:\n"
        << agent.integrityEvents();
  }
}

TEST(ReceivedDataAtRestOrder, FileActionsWithoutTheirListAreNotStoredAndWakeNothing) {
  ReceivingAgent agent;
  ASSERT_TRUE(agent.ready());
  agent.server.agent().options().setOptionString("sdr_obj_hash", "h-obj-1", false);

  agent.applyPing(qvp_test::soapReply("Ping", textItem("DataRestHashObjects", "h-obj-2")));

  EXPECT_FALSE(agent.exists(SDR_OBJECTS_FILE));
  EXPECT_EQ(agent.option("sdr_obj_hash"), "h-obj-1");
  EXPECT_EQ(agent.server.agent().scanJobManager(), nullptr) << "nothing to wake it for";
  EXPECT_EQ(agent.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(qvp_test::countOf(agent.integrityEvents(), "Data-at-rest objects|"), 1u) << agent.integrityEvents();

  agent.applyPing(qvp_test::soapReply("Ping", textItem("DataRestObjectsResponse", "") +
                                                  textItem("DataRestHashObjects", "h-obj-2")));
  EXPECT_EQ(agent.option("sdr_obj_hash"), "h-obj-2") << "an empty list is a list";
  EXPECT_NE(agent.server.agent().scanJobManager(), nullptr);
}

}  // namespace

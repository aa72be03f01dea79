// A stored policy document that does not read whole is refused whole: the
// policies in force stay, the administrator is told once, and nothing of the
// damaged document is put in force. One that reads whole installs exactly what
// it holds. Each form of damage is a case of one kind, so the document is
// damaged every way a mutator knows, not only in the forms seen so far.

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/RecordedThreat.h"
#include "dlp/cap/StoreServices.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/GlobalSettingsActions.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/EncryptedFileWriter.h"
#include "src/util/Md5.h"
#include "support/TempRoot.h"
#include "support/XmlMutations.h"

namespace {

using cf::ScannerConfig;
using qvp_test::PolicyDocument;
using qvp_test::soapItem;
using qvp_test::soapItems;
using qvp_test::soapMapList;
using qvp_test::soapStrings;

const char SETTINGS_FOLDER[] = "/private/etc/qvp/";
const char CONTENT_FAMILY[] = "ContentFilteringResponse";

// Text with something for every detector and list the documents below name.
const char PROBE_TEXT[] =
    "The topsecret plan and the classified annex. A zebra, a walrus and aspirin.\n"
    "Quote INV-1234 on each reply; card 4111111111111111, other card 5555555555554444.\n"
    "Employee SSN: 123-45-6789, write to ann.lee@example.com. The othersecret note.\n";

const std::vector<std::string> PROBE_APPLICATIONS = {"Finder", "Mail", "Uploader", "Safari"};
const std::vector<std::string> PROBE_NAMES = {"setup.exe", "Tool.APP", "archive.bin", "notes.txt"};
const std::vector<std::string> PROBE_TYPES = {"application/pdf", "text/csv", "image/png", "text/plain"};
const std::vector<std::string> PROBE_FOLDERS = {"/users/ann/public/a.txt", "/users/ann/secret/b.txt",
                                                "/users/ann/other/c.txt"};
const char WHITELISTED_FILE[] = "/Users/ann/report.docx";
const char OTHER_FILE[] = "/Users/ann/plan.docx";
const char HIPAA_HASH[] = "hipaa-drugs-1";
const char GLOSSARY_WORDS[] = "walrus\n";

std::string md5Of(const std::string& content) {
  std::string digest;
  qvp::Md5::compute(content.data(), content.size(), digest);
  return digest;
}

std::string describe(const qvp_test::RecordedThreat& threat) {
  return threat.typeName + "|" + threat.text + "|" + threat.ruleName + "|" + threat.policyName + "|" +
         std::to_string(threat.action);
}

std::string sortedJoined(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  std::string joined;
  for (const std::string& item : items) joined += item + ";";
  return joined;
}

// The network-DLP settings as the proxy takes them: its lists are sets.
std::string canonicalSettings(const std::string& text) {
  if (text.empty()) return "no settings file";
  Json::Value root;
  std::istringstream in(text);
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) return "settings that are no JSON";
  std::string out;
  for (const char* list : {"app_blacklist", "app_whitelist", "url_blacklist", "url_whitelist"}) {
    std::vector<std::string> entries;
    for (const Json::Value& entry : root["rizeze"][list]) {
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      entries.push_back(Json::writeString(writer, entry));
    }
    out += std::string(list) + "=" + sortedJoined(entries) + "\n";
  }
  return out;
}

// With `logged`, the test's log is on (before the settings store, whose opening
// is the first line logged). The kind's thousands of scans keep it off: they
// would spend the process's budget of finding lines that later tests read.
template <bool logged>
class DamageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qvp_test::prepareForPolicyLoads(root);
    qvp_test::makeDirectories(root.path("/etc/qvp"));
    // The compliance list and the dictionary file are there, so no load
    // fetches them.
    root.writeFile(std::string(SETTINGS_FOLDER) + "hipaa_drugs.txt", "aspirin\n");
    services.store.setOptionString("hipaa_drugs.txt", HIPAA_HASH, false);
    root.writeFile(std::string(SETTINGS_FOLDER) + "dictionaries/" + md5Of(GLOSSARY_WORDS), GLOSSARY_WORDS);
    root.writeFile(WHITELISTED_FILE, "the report");
    root.writeFile(OTHER_FILE, "the plan");
  }
  void TearDown() override {
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }

  std::string storedFile() const { return root.path(std::string(SETTINGS_FOLDER) + "reprovision.db"); }

  // Stores the reply `xml` as the agent keeps it; `checked` runs it by xmllint
  // first (the mutator's forms are printed by the parser the agent uses).
  void store(const std::string& xml, bool checked = true) const {
    if (checked) {
      qvp_test::storeReply(storedFile(), xml);
    } else {
      ASSERT_TRUE(qvp::EncryptedFileWriter::writeFile(storedFile(), xml, qvp::DefaultQvpEncryptedStream::builtInKey()));
    }
  }

  cf::ScanContext contextFor(ScannerConfig& config, const std::string& path,
                             std::vector<qvp_test::RecordedThreat>& reports) {
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    return cf::ScanContext(path, policies, &config, cf::FILE_OPERATION_TRANSFER, qvp_test::recordThreat, &reports,
                           &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
  }

  // What the policies in force do, as text: each policy's settings and lists,
  // the applications they name, and what fixed probes find (a text scanned as a
  // buffer, blocked names, monitored, ignored and exempt files and folders, the
  // network settings). Lists that the agent keeps as sets are compared as sets.
  std::string behaviourOf(ScannerConfig& config) {
    std::ostringstream out;
    cf::PolicySet policies;
    config.getPoliciesList(policies);
    for (const auto& policy : policies) {
      const auto& transfer = policy->getTransferInfo();
      out << "policy " << policy->getName() << " kind=" << policy->getKind() << " type=" << policy->getPolicyType()
          << " id=" << policy->getPolicyId() << " action=" << policy->getPolicyAction()
          << " transfers=" << transfer.removableStorage << transfer.networkShares << transfer.appList
          << transfer.clipboard << transfer.printScreen << transfer.networkTraffic
          << " hide=" << policy->getHideNotifications() << " threshold=" << policy->getThreatThreshold() << "/"
          << policy->getIsGlobalThreshold() << " filesize=" << policy->getFileSizeThreshold()
          << " cards=" << std::hex << policy->getScanCc() << std::dec
          << " words=" << policy->getWordListIsCaseSensitive() << policy->getWordListWholeWordsOnly() << " actions=";
      for (unsigned field = 0; field < cf::ScannerPolicy::ACTION_FIELD_COUNT; ++field) {
        out << policy->getAction(static_cast<cf::ScannerPolicy::ActionField>(field));
      }
      out << " users=" << sortedJoined(policy->getUsersList())
          << " dictionaries=" << sortedJoined(policy->getDictionaryList())
          << " recipients=" << sortedJoined(policy->getRecipientsWhiteList()) << "\n";
    }
    for (const std::string& application : PROBE_APPLICATIONS) {
      cf::TransferChannels channels = 0;
      const auto found = config.getAppPolicies(application.c_str(), &channels);
      std::vector<std::string> names;
      if (found) {
        for (const auto& policy : *found) names.push_back(policy->getName());
      }
      out << "application " << application << " " << (found ? "channels=" + std::to_string(channels) : "none")
          << " policies=" << sortedJoined(names) << "\n";
    }
    out << "network applications=" << sortedJoined(config.getAppsForChannel(cf::CHANNELS_ALL)) << "\n";

    std::vector<qvp_test::RecordedThreat> reports;
    {
      cf::ScanContext context = contextFor(config, "", reports);
      cf::scanBuffer(PROBE_TEXT, sizeof(PROBE_TEXT) - 1, config, context);
    }
    std::vector<std::string> findings;
    for (const auto& report : reports) findings.push_back(describe(report));
    std::sort(findings.begin(), findings.end());
    for (const std::string& finding : findings) out << "finding " << finding << "\n";

    for (const std::string& name : PROBE_NAMES) {
      std::vector<qvp_test::RecordedThreat> blocked;
      cf::ScanContext context = contextFor(config, "/tmp/" + name, blocked);
      context.itemName = name;
      out << "name " << name << " blocked=" << config.checkBlacklistedFilenames(context) << "\n";
    }
    for (const std::string& type : PROBE_TYPES) {
      std::vector<qvp_test::RecordedThreat> typed;
      cf::ScanContext context = contextFor(config, "/tmp/file", typed);
      context.mimeType = type;
      out << "type " << type << " checked=" << config.checkFileType(context) << " reports=" << typed.size()
          << " scanned=" << config.getIgnoredMimes(context)->shouldScanMimeType(type) << "\n";
    }
    {
      std::vector<qvp_test::RecordedThreat> none;
      cf::ScanContext context = contextFor(config, "", none);
      for (const std::string& folder : PROBE_FOLDERS) {
        out << "folder " << folder << " black=" << config.getLocationRules(context)->checkLocation(folder, true, false)
            << " white=" << config.getLocationRules(context)->checkLocation(folder, false, false) << "\n";
      }
    }
    for (const char* file : {WHITELISTED_FILE, OTHER_FILE}) {
      std::vector<qvp_test::RecordedThreat> none;
      cf::ScanContext context = contextFor(config, root.path(file), none);
      out << "exempt " << file << "=" << config.isFileWhitelisted(context) << "\n";
    }
    const std::string settings = "/etc/qvp/rizeze/rizeze_settings.json";
    out << canonicalSettings(root.exists(settings) ? root.readFile(settings) : "");
    return out.str();
  }

  qvp_test::TempRoot root;
  std::string logFile = logged ? root.enableLog() : std::string();
  qvp_test::StoreServices services;
};

using PolicyDocumentDamage = DamageFixture<true>;
using PolicyDocumentDamageKind = DamageFixture<false>;

// --- The forms seen -----------------------------------------------------------------

// The parts of the document the forms below damage, as XML of their values.
struct GuardParts {
  std::string wordList = soapStrings({"topsecret", "classified"});
  std::string wordListAction = "1";
  std::string fileTypes = soapStrings({"application/pdf"});
  std::string blockedFiles = soapStrings({".exe", ".app"});
  std::string policyAction = "1";
};

// A policy that blocks two keywords for Finder and monitors PDF files, and two
// blocked names.
std::string guardReply(const GuardParts& parts) {
  PolicyDocument document;
  document.global("cap_blocked_files", parts.blockedFiles)
      .policy("Guard", {{"kind", "0"},
                        {"policy-action", parts.policyAction},
                        {"content", soapItems({{"wordlist", parts.wordListAction}, {"file-type", "2"}})},
                        {"app-list", soapStrings({"Finder"})},
                        {"word-list", parts.wordList},
                        {"file-type", soapItem("types", parts.fileTypes)}});
  return qvp_test::contentReply(document);
}

struct SeenForm {
  const char* name;
  GuardParts parts;
  const char* part;  // the start of the part the ERROR and the event name
};

GuardParts with(void (*change)(GuardParts&)) {
  GuardParts parts;
  change(parts);
  return parts;
}

TEST_F(PolicyDocumentDamage, EachFormSeenIsRefusedWholeAndTold) {
  const char* const guard = "the policy \"Guard\" (";
  const char* const blocked = "the item \"cap_blocked_files\" (";
  const std::vector<SeenForm> forms = {
      {"word nested in an entry",
       with([](GuardParts& p) { p.wordList = "<item><item>topsecret</item></item><item>classified</item>"; }), guard},
      {"word in an element of its value",
       with([](GuardParts& p) { p.wordList = "<item><value><b>topsecret</b></value></item><item>classified</item>"; }),
       guard},
      {"word as a key",
       with([](GuardParts& p) { p.wordList = "<item><key>topsecret</key></item><item>classified</item>"; }), guard},
      {"comment before the word",
       with([](GuardParts& p) { p.wordList = "<item><!--x-->topsecret</item><item>classified</item>"; }), guard},
      {"instruction before the word",
       with([](GuardParts& p) { p.wordList = "<item><?x y?>topsecret</item><item>classified</item>"; }), guard},
      {"word cut by a comment",
       with([](GuardParts& p) { p.wordList = "<item>top<!--x-->secret</item><item>classified</item>"; }), guard},
      {"an empty value before the word's",
       with([](GuardParts& p) { p.wordList = "<item><value/><value>topsecret</value></item><item>classified</item>"; }),
       guard},
      {"an element before the first entry",
       with([](GuardParts& p) { p.wordList = "<w>topsecret</w><item>topsecret</item><item>classified</item>"; }),
       guard},
      {"word-list action in an element", with([](GuardParts& p) { p.wordListAction = "<b>1</b>"; }), guard},
      {"word-list action after a comment", with([](GuardParts& p) { p.wordListAction = "<!--x-->1"; }), guard},
      {"file type in an element",
       with([](GuardParts& p) { p.fileTypes = "<item><b>application/pdf</b></item>"; }), guard},
      {"file type as an element of its own name",
       with([](GuardParts& p) { p.fileTypes = "<type>application/pdf</type>"; }), guard},
      {"file types as text", with([](GuardParts& p) { p.fileTypes = "application/pdf"; }), guard},
      {"blocked name nested in an entry",
       with([](GuardParts& p) { p.blockedFiles = "<item><item>.exe</item></item><item>.app</item>"; }), blocked},
      {"blocked name after an empty comment",
       with([](GuardParts& p) { p.blockedFiles = "<item><!---->.exe</item><item>.app</item>"; }), blocked},
      {"blocked name in an element of its own name",
       with([](GuardParts& p) { p.blockedFiles = "<name>.exe</name><item>.app</item>"; }), blocked},
      {"blocked name in an element of its value",
       with([](GuardParts& p) { p.blockedFiles = "<item><value><b>.exe</b></value></item><item>.app</item>"; }),
       blocked},
      {"policy action in an element", with([](GuardParts& p) { p.policyAction = "<b>1</b>"; }), guard},
  };
  store(guardReply(GuardParts()));
  std::string inForce;
  {
    ScannerConfig reference(&services);
    ASSERT_TRUE(reference.loadConfig(storedFile().c_str(), false, nullptr)) << root.logText();
    inForce = behaviourOf(reference);
  }
  ASSERT_NE(inForce.find("finding word|topsecret|"), std::string::npos) << inForce;
  ASSERT_NE(inForce.find("name setup.exe blocked=1"), std::string::npos) << inForce;
  ASSERT_NE(inForce.find("name Tool.APP blocked=1"), std::string::npos) << inForce;
  ASSERT_NE(inForce.find("type application/pdf checked=0 reports=1"), std::string::npos) << inForce;

  for (const SeenForm& form : forms) {
    SCOPED_TRACE(form.name);
    store(guardReply(GuardParts()));
    ScannerConfig config(&services);
    ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr));
    services.integrityFailures.clear();

    store(guardReply(form.parts));
    const std::size_t logged = root.logText().size();
    EXPECT_FALSE(config.loadConfig(storedFile().c_str(), false, nullptr));
    EXPECT_EQ(behaviourOf(config), inForce);
    const std::string log = root.logText().substr(logged);
    EXPECT_NE(log.find("ERROR  The policies in " + storedFile() + " did not load (" + form.part), std::string::npos)
        << log;
    EXPECT_EQ(services.integrityFailures.size(), 1u);
    if (!services.integrityFailures.empty()) {
      EXPECT_EQ(services.integrityFailures[0].rfind(std::string("Content policies|") + form.part, 0), 0u)
          << services.integrityFailures[0];
    }
  }
}

// --- The kind -------------------------------------------------------------------------

// A document with policies that hold every list and map a policy may hold, and
// every global list.
PolicyDocument richDocument(const std::string& whitelistedMd5, const std::string& glossaryMd5) {
  PolicyDocument document;
  document.global("cap_blocked_files", soapStrings({".exe", ".app"}))
      .global("cap_ignored_mimes", soapStrings({"image/png"}))
      .global("cap_whitelisted_locations", soapStrings({"/Users/Ann/Public"}))
      .global("cap_blacklisted_locations", soapStrings({"/Users/Ann/Secret"}))
      .global("dictionaries", soapItem("Secrets", soapStrings({"zebra"})))
      .global(cf::RIZEZE_GLOBAL_KEY,
              soapItems({{"domain_whitelist", soapStrings({"intranet.example"})},
                         {"domain_blacklist", soapStrings({"upload.example"})},
                         {"app_whitelist", soapMapList({{{"pid", "4711"}, {"user", "ann"}}})}}))
      .policy("Rich",
              {{"policy-type", "1"},
               {"kind", "0"},
               {"policy-id", "42"},
               {"policy-action", "report"},
               {"removable-storage", "1"},
               {"control-clipboard", "2"},
               {"hide-cap-notifications", "0"},
               {"content", soapItems({{"wordlist", "2"},
                                      {"wordListWholeWordsOnly", "1"},
                                      {"regex", "2"},
                                      {"file-type", "2"},
                                      {"ssn", soapItem("us", "2")},
                                      {"credit-card", soapItems({{"visa", "2"}, {"mastercard", "2"}})}})},
               {"settings", soapItems({{"threshold", soapItems({{"value", "1"}, {"additional", "per_type"}})},
                                       {"filesize_threshold", soapItem("value", "5")}})},
               {"file-type", soapItem("types", soapStrings({"application/pdf", "text/csv"}))},
               {"word-list", soapStrings({"topsecret", "classified"})},
               // Each dictionary file's map in its entry's value.
               {"files-list",
                "<item><value>" +
                    soapItems({{"name", "Glossary"}, {"hash", glossaryMd5}, {"link", "https://127.0.0.1:1/g"}}) +
                    "</value></item>"},
               {"app-list", soapStrings({"Finder"})},
               {"app-list-channel", qvp_test::appChannelList({{"Mail", 1}, {"Uploader", 2}})},
               {"users", soapStrings({"ann", "bob"})},
               {"regex-list", soapStrings({"INV-[0-9]{4} |&amp;&amp;| invoice"})},
               {"cap-whitelist", soapStrings({"report.docx|" + whitelistedMd5})},
               {"recipient-whitelist", soapStrings({"Boss@Corp.example"})},
               {"hipaa-drugs",
                soapItems({{"action", "2"}, {"hash", HIPAA_HASH}, {"link", "https://127.0.0.1:1/h"}})}})
      // A policy that names dictionaries has its word findings confirmed by
      // the contextual rules, so it stands apart.
      .policy("Vocabulary",
              {{"kind", "0"}, {"policy-action", "report"}, {"dictionary-list", soapStrings({"Secrets"})}});
  return document;
}

// What is in force before each damaged form: other policies, other names,
// other network settings.
PolicyDocument beforeDocument() {
  PolicyDocument document;
  document.global("cap_blocked_files", soapStrings({".bin"}))
      .global(cf::RIZEZE_GLOBAL_KEY, soapItem("domain_blacklist", soapStrings({"before.example"})))
      .policy("Before", {{"kind", "0"},
                         {"policy-action", "report"},
                         {"content", soapItem("wordlist", "2")},
                         {"word-list", soapStrings({"othersecret"})}});
  return document;
}

TEST_F(PolicyDocumentDamageKind, EveryDamagedFormIsRefusedWholeOrInstallsWhatTheGoodOneDoes) {
  const std::string good =
      qvp_test::contentReply(richDocument(md5Of(root.readFile(WHITELISTED_FILE)), md5Of(GLOSSARY_WORDS)));
  const std::string before = qvp_test::contentReply(beforeDocument());
  ScannerConfig config(&services);

  store(good);
  ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr)) << root.logText();
  const std::string installed = behaviourOf(config);
  // The good document puts in force something of every list it holds.
  for (const char* expected :
       {"policy Rich kind=0 type=1 id=42 action=2", "users=ann;bob;", "dictionaries=Secrets;",
        "application Finder channels=1",
        "network applications=Finder;Mail;Uploader;", "finding word|topsecret|",
        "finding word/Glossary|walrus|", "finding regular-expression|INV-1234|invoice", "finding credit-card/visa|",
        "finding credit-card/mastercard|", "finding ssn/us|123-45-6789", "name setup.exe blocked=1",
        "type application/pdf checked=0 reports=1", "type image/png checked=0 reports=0 scanned=0",
        "folder /users/ann/public/a.txt black=0 white=1", "folder /users/ann/secret/b.txt black=1",
        "exempt /Users/ann/report.docx=1", "url_whitelist=\"intranet.example\";", "\"pid\":\"4711\""}) {
    EXPECT_NE(installed.find(expected), std::string::npos) << expected << "\n" << installed;
  }
  store(before);
  ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr)) << root.logText();
  const std::string kept = behaviourOf(config);
  ASSERT_NE(kept, installed);

  const auto mutations =
      qvp_test::xmlMutations(good, qvp_test::replyItemValue("Reprovision", CONTENT_FAMILY));
  ASSERT_GT(mutations.size(), 500u);
  std::size_t refused = 0;
  std::vector<std::string> wrong;
  for (const auto& mutation : mutations) {
    store(mutation.xml, false);
    const bool loaded = config.loadConfig(storedFile().c_str(), false, nullptr);
    const std::string behaviour = behaviourOf(config);
    if (!loaded) {
      ++refused;
      if (behaviour != kept) wrong.push_back(mutation.description + ": refused, but what is in force changed");
      continue;
    }
    if (behaviour != installed) wrong.push_back(mutation.description + ": loaded, and installed something else");
    // Back to the document in force before the next form.
    store(before);
    ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr)) << root.logText();
  }
  std::string shown;
  for (std::size_t i = 0; i < wrong.size() && i < 40; ++i) shown += wrong[i] + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << mutations.size() << " forms went wrong, e.g.:\n" << shown;
  EXPECT_GT(refused, mutations.size() / 2) << refused << " of " << mutations.size() << " refused";
  EXPECT_FALSE(services.integrityFailures.empty());
  RecordProperty("forms", std::to_string(mutations.size()));
  RecordProperty("refused", std::to_string(refused));
}

// Policies that repeat another's list (or the whole of another's map) are read
// through the value they repeat, parsed once: whatever one of them holds, the
// document loads as each policy's own reading of it would, or is refused whole.
TEST_F(PolicyDocumentDamageKind, PoliciesThatRepeatOneAnotherLoadAsTheirOwnReading) {
  std::vector<std::string> words;
  for (int i = 0; i < 36; ++i) words.push_back("confidential-word-" + std::to_string(10 + i));
  const qvp_test::SoapEntries shared = {
      {"kind", "0"}, {"policy-action", "report"}, {"content", soapItem("wordlist", "2")}, {"word-list", soapStrings(words)}};
  PolicyDocument document;
  document.policy("First", shared).policy("Second", shared).policy("Third", {{"kind", "0"}, {"word-list", soapStrings(words)}});
  const std::string good = qvp_test::contentReply(document);
  const std::string before = qvp_test::contentReply(beforeDocument());
  ScannerConfig config(&services);
  // The network settings the document in force before wrote stay: this one
  // has none of its own.
  store(before);
  ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr)) << root.logText();
  store(good);
  ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr)) << root.logText();
  const std::string installed = behaviourOf(config);
  for (const char* expected : {"policy First kind=0 type=1 id=0 action=2", "policy Second kind=0 type=1 id=0 action=2",
                               "policy Third kind=0 type=1 id=0 action=0"}) {
    EXPECT_NE(installed.find(expected), std::string::npos) << expected << "\n" << installed;
  }
  {
    // The same policies read from a document that repeats nothing: blanks
    // between the entries make each list's text its own.
    const auto spaced = [&words](const std::string& blank) {
      std::string list;
      for (const std::string& word : words) list += blank + "<item>" + word + "</item>";
      return list;
    };
    PolicyDocument apart;
    qvp_test::SoapEntries second = shared;
    second.back().second = spaced("\n");
    apart.policy("First", shared).policy("Second", second).policy("Third", {{"kind", "0"}, {"word-list", spaced(" ")}});
    store(qvp_test::contentReply(apart));
    ScannerConfig separate(&services);
    ASSERT_TRUE(separate.loadConfig(storedFile().c_str(), false, nullptr));
    EXPECT_EQ(behaviourOf(separate), installed);
  }
  store(before);
  ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr));
  const std::string kept = behaviourOf(config);

  const auto mutations = qvp_test::xmlMutations(good, qvp_test::replyItemValue("Reprovision", CONTENT_FAMILY));
  std::vector<std::string> wrong;
  for (const auto& mutation : mutations) {
    store(mutation.xml, false);
    const bool loaded = config.loadConfig(storedFile().c_str(), false, nullptr);
    const std::string behaviour = behaviourOf(config);
    if (loaded ? behaviour != installed : behaviour != kept) {
      wrong.push_back(mutation.description + (loaded ? ": loaded, and installed something else" : ": refused, but changed what is in force"));
    }
    if (loaded) {
      store(before);
      ASSERT_TRUE(config.loadConfig(storedFile().c_str(), false, nullptr));
    }
  }
  std::string shown;
  for (std::size_t i = 0; i < wrong.size() && i < 40; ++i) shown += wrong[i] + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << mutations.size() << " forms went wrong, e.g.:\n" << shown;
}

}  // namespace

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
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
#include "src/dlp/cap/GlobalSettingsActions.h"
#include "support/TempRoot.h"

namespace {

using cf::ScannerConfig;
using cf::ScannerPolicy;
using qvp_test::listItems;
using qvp_test::soapMap;
using qvp_test::SoapValue;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The inside of soapMap: the items of a map nested in another map.
std::string mapItems(const Entries& entries) {
  const std::string map = soapMap(entries);
  return map.substr(7, map.size() - 7 - 8);
}

// One entry of an application list with channels.
std::string appEntry(const std::string& code, const std::string& channel) {
  return "<item>" + mapItems({{"code", code}, {"channel", channel}}) + "</item>";
}

// Names a parameterised case after its `name` field.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

struct LoggedRoot : qvp_test::TempRoot {
  LoggedRoot() { enableLog(); }
};

// A private root with its log on, host services over a real settings store and
// a real configuration for the policy's lists.
class ScannerPolicyLoad : public testing::Test {
 protected:
  ScannerPolicyLoad() : config(&services) {}

  struct Loaded {
    std::shared_ptr<ScannerPolicy> policy;
    bool result;
    cf::ScannerPolicy::LoadOutcome outcome;
    // What the policy's reader names as damaged; empty when it read whole.
    std::string damage;
  };

  // Loads the policy "P" whose map holds `entries` from a document that also
  // holds the global items `globals` (document XML of further items).
  Loaded load(const Entries& entries, const char* requiredKind = nullptr, const std::string& globals = "") {
    return loadDocument("<return><item><key>P</key>" + soapMap(entries) + "</item>" + globals + "</return>",
                        requiredKind);
  }

  // The first item is the policy; a "dictionaries" item among the others is
  // read first, as a load reads it before its policies.
  Loaded loadDocument(const std::string& xml, const char* requiredKind = nullptr) {
    SoapValue document(xml);
    TiXmlElement* value = nullptr;
    for (TiXmlElement* item = document.element()->FirstChildElement("item"); item != nullptr;
         item = item->NextSiblingElement("item")) {
      const std::string key = item->FirstChildElement("key")->GetText();
      if (value == nullptr) {
        value = item->FirstChildElement("value");
      } else if (key == "dictionaries") {
        cf::soap_map::Reader reader;
        EXPECT_TRUE(cf::makeGlobalSettingsActions(nullptr).at(key)->doPerformAction(config, reader,
                                                                                    item->FirstChildElement("value")))
            << reader.damage();
      }
    }
    auto policy = std::make_shared<ScannerPolicy>("P");
    cf::soap_map::Reader reader;
    const cf::ScannerPolicy::LoadOutcome outcome = policy->load(reader, value, config, policy, requiredKind);
    EXPECT_EQ(outcome == cf::ScannerPolicy::LoadOutcome::UNREADABLE, !reader.whole()) << reader.damage();
    return {policy, outcome == cf::ScannerPolicy::LoadOutcome::LOADED, outcome, reader.damage()};
  }

  std::shared_ptr<ScannerPolicy> loaded(const Entries& entries) {
    Loaded result = load(entries);
    EXPECT_TRUE(result.result);
    return result.policy;
  }

  bool logged(const std::string& line) const { return root.logText().find(line) != std::string::npos; }
  // Each line is in the log after the one before it.
  void expectLoggedInOrder(const std::vector<std::string>& lines) const {
    const std::string log = root.logText();
    std::size_t at = 0;
    for (const std::string& line : lines) {
      at = log.find(line, at);
      ASSERT_NE(std::string::npos, at) << line << " (in order) in:\n" << log;
      at += line.size();
    }
  }

  LoggedRoot root;
  qvp_test::StoreServices services;
  ScannerConfig config;
};

// --- The policy map ----------------------------------------------------------------------

struct ActionTextCase {
  const char* name;
  const char* text;
  cf::ConfigActionType expected;
};

class PolicyLoadActionTexts : public ScannerPolicyLoad, public testing::WithParamInterface<ActionTextCase> {};

TEST_P(PolicyLoadActionTexts, ReadTheOneWay) {
  const ActionTextCase& c = GetParam();
  const auto policy = loaded({{"policy-action", c.text}});
  EXPECT_EQ(c.expected, policy->getPolicyAction());
  if (*c.text != '\0') {
    EXPECT_TRUE(logged(std::string("policy action: ") + c.text));
  } else {
    EXPECT_TRUE(logged("policy action is missing, using default ignore"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PolicyLoadActionTexts,
                         testing::Values(ActionTextCase{"Digit", "2", cf::CONFIG_ACTION_REPORT},
                                         ActionTextCase{"Word", "report", cf::CONFIG_ACTION_REPORT},
                                         ActionTextCase{"OtherCase", "Report", cf::CONFIG_ACTION_IGNORE},
                                         ActionTextCase{"OtherWord", "blocked", cf::CONFIG_ACTION_IGNORE},
                                         ActionTextCase{"Empty", "", cf::CONFIG_ACTION_IGNORE},
                                         ActionTextCase{"DigitThenText", "3abc", cf::CONFIG_ACTION_BLOCK_ONLY}),
                         caseName<ActionTextCase>);

TEST_F(ScannerPolicyLoad, OnlyPolicyTypeGivesTheDefaults) {
  const auto policy = loaded({{"policy-type", "2"}});
  EXPECT_EQ(2, policy->getPolicyType());
  EXPECT_EQ(0, policy->getPolicyId());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy->getPolicyAction());
  EXPECT_EQ(1, policy->getThreatThreshold());
  EXPECT_EQ(0, policy->getFileSizeThreshold());
  EXPECT_EQ(0u, policy->getScanCc());
  for (unsigned field = 0; field < ScannerPolicy::ACTION_FIELD_COUNT; ++field) {
    EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy->getAction(static_cast<ScannerPolicy::ActionField>(field))) << field;
  }
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy->getScanRemovableDevice());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy->getScanNetworkTraffic());
  EXPECT_FALSE(policy->getHideNotifications());
  EXPECT_TRUE(policy->getUsersList().empty());
  EXPECT_TRUE(policy->getRecipientsWhiteList().empty());
  expectLoggedInOrder({"Loading policy: P", "policy action is missing, using default ignore",
                       "removable device action policy is missing, using default ignore.",
                       "scan network shares is missing, using default ignore.",
                       "control clipboard policy is missing, using default ignore.",
                       "control print screen policy is missing, using default ignore.",
                       "hide notifications is missing, using default false.",
                       "Loaded 0 white-listed recipients (email recipients-whitelist) for policy: P",
                       "Finished loading policy: P"});
  EXPECT_FALSE(logged("CAP threat threshold"));
}

TEST_F(ScannerPolicyLoad, OtherPolicyTypesAndIdsAreRead) {
  const auto policy = loaded({{"policy-type", "1x"}, {"policy-id", "4294967295"}});
  EXPECT_EQ(1, policy->getPolicyType());
  EXPECT_EQ(-1, policy->getPolicyId());
  EXPECT_EQ(123, loaded({{"policy-id", "123"}})->getPolicyId());
}

TEST_F(ScannerPolicyLoad, APolicyWithoutItsMapIsNotLoaded) {
  const auto unreadable = cf::ScannerPolicy::LoadOutcome::UNREADABLE;
  EXPECT_EQ(loadDocument("<return><item><key>P</key><value></value></item></return>").outcome, unreadable);
  EXPECT_TRUE(logged("Loading policy: P"));
  EXPECT_EQ(loadDocument("<return><item><key>P</key><value>text</value></item></return>").outcome, unreadable);
  // Elements that are no map entries, or entries without a key, give no map.
  EXPECT_EQ(loadDocument("<return><item><key>P</key><value><policy-type>2</policy-type></value></item></return>")
                .outcome,
            unreadable);
  EXPECT_EQ(loadDocument("<return><item><key>P</key><value><item><value>2</value></item></value></item></return>")
                .outcome,
            unreadable);
  EXPECT_FALSE(logged("Finished loading policy"));
  EXPECT_TRUE(logged("WARN   The policy P cannot be read: is no map of entries")) << root.logText();
  EXPECT_TRUE(logged("WARN   The policy P cannot be read: its entry 1 has no key")) << root.logText();
}

// Every value the policy's map holds is read whole: a scalar holding anything
// but text, a list holding anything but entries of text, a map entry of any
// other shape makes the policy unreadable, and the reader names the part.
TEST_F(ScannerPolicyLoad, EveryPartThatDoesNotReadWholeMakesThePolicyUnreadable) {
  const std::string types = "<item><key>types</key><value>" + listItems({"application/pdf"}) + "</value></item>";
  const std::vector<std::pair<Entries, std::string>> cases = {
      {{{"policy-action", "<b>2</b>"}}, "its \"policy-action\" holds the element \"b\" where text belongs"},
      {{{"policy-action", "<!--x-->2"}}, "its \"policy-action\" holds a comment inside its text"},
      {{{"kind", "0<?x y?>"}}, "its \"kind\" holds a processing instruction inside its text"},
      {{{"policy-id", "seven"}}, "its \"policy-id\" is no number"},
      {{{"removable-storage", "<b>1</b>"}}, "its \"removable-storage\" holds the element \"b\" where text belongs"},
      {{{"hide-cap-notifications", "<item>1</item>"}},
       "its \"hide-cap-notifications\" holds the element \"item\" where text belongs"},
      {{{"content", mapItems({{"wordlist", "<b>2</b>"}})}},
       "its \"content\" / \"wordlist\" holds the element \"b\" where text belongs"},
      {{{"content", mapItems({{"ssn", mapItems({{"us", "<!--x-->1"}})}})}},
       "its \"content\" / \"ssn\" / \"us\" holds a comment inside its text"},
      {{{"content", mapItems({{"ssn", "1"}})}}, "its \"content\" / \"ssn\" holds text where entries belong"},
      {{{"content", mapItems({{"credit-card", mapItems({{"visa", "<b>1</b>"}})}})}},
       "its \"content\" / \"credit-card\" / \"visa\" holds the element \"b\" where text belongs"},
      {{{"settings", mapItems({{"threshold", mapItems({{"value", "abc"}})}})}},
       "its \"settings\" / \"threshold\" / \"value\" is no number"},
      {{{"settings", mapItems({{"filesize_threshold", mapItems({{"value", "<b>5</b>"}})}})}},
       "its \"settings\" / \"filesize_threshold\" / \"value\" holds the element \"b\" where text belongs"},
      {{{"file-type", "<item><key>types</key><value><item><b>application/pdf</b></item></value></item>"}},
       "its \"file-type\" / \"types\": its entry 1 holds the element \"b\""},
      {{{"file-type", "<item><key>types</key><value><type>application/pdf</type></value></item>"}},
       "its \"file-type\" / \"types\" holds the element \"type\" among its entries"},
      {{{"file-type", "<item><key>types</key><value>application/pdf</value></item>"}},
       "its \"file-type\" / \"types\" holds text where entries belong"},
      {{{"file-type", listItems({"application/pdf"})}},
       "its \"file-type\": its entry 1 holds more than a key and a value"},
      {{{"file-type", types + types}}, "its \"file-type\" holds the key \"types\" twice"},
      {{{"word-list", "<item><item>w</item></item>"}},
       "its \"word-list\": its entry 1 holds the element \"item\" where text belongs"},
      {{{"word-list", "<w>w</w><item>v</item>"}}, "its \"word-list\" holds the element \"w\" among its entries"},
      {{{"users", "<item>ann<!--x--></item>"}}, "its \"users\": its entry 1 holds a comment"},
      {{{"app-list", "<item><value/><value>Mail</value></item>"}},
       "its \"app-list\": its entry 1 holds the element \"value\" twice"},
      {{{"app-list-channel", appEntry("Mail", "all")}},
       "its \"app-list-channel\": its entry 1: its \"channel\" is no number"},
      {{{"app-list-channel", "<item>Mail</item>"}},
       "its \"app-list-channel\": its entry 1 holds text where entries belong"},
      {{{"regex-list", "x"}}, "its \"regex-list\" holds text where entries belong"},
      {{{"cap-whitelist", "<item><key>a|b</key></item>"}},
       "its \"cap-whitelist\": its entry 1 holds no text and no value"},
      {{{"recipient-whitelist", "<item><b>a@b.c</b></item>"}},
       "its \"recipient-whitelist\": its entry 1 holds the element \"b\""},
      {{{"dictionary-list", "<item><!--x-->D</item>"}}, "its \"dictionary-list\": its entry 1 holds a comment"},
      {{{"hipaa-drugs", mapItems({{"action", "<b>1</b>"}})}},
       "its \"hipaa-drugs\" / \"action\" holds the element \"b\" where text belongs"},
      {{{"hipaa-drugs", "1"}}, "its \"hipaa-drugs\" holds text where entries belong"},
  };
  for (const auto& [entries, damage] : cases) {
    SCOPED_TRACE(damage);
    const Loaded result = load(entries);
    EXPECT_EQ(result.outcome, cf::ScannerPolicy::LoadOutcome::UNREADABLE);
    EXPECT_EQ(result.damage, damage);
    EXPECT_TRUE(logged("WARN   The policy P cannot be read: " + damage));
  }
}

struct KindCase {
  const char* name;
  const char* required;  // null: every kind
  const char* kind;      // null: the policy has none
  bool loads;
};

class PolicyLoadKindFilter : public ScannerPolicyLoad, public testing::WithParamInterface<KindCase> {};

TEST_P(PolicyLoadKindFilter, DropsOnlyAnotherNonEmptyKind) {
  const KindCase& c = GetParam();
  Entries entries{{"policy-type", "2"}, {"policy-action", "1"}};
  if (c.kind != nullptr) entries.emplace_back("kind", c.kind);
  const Loaded result = load(entries, c.required);
  EXPECT_EQ(c.loads, result.result);
  EXPECT_EQ(c.loads ? cf::ScannerPolicy::LoadOutcome::LOADED : cf::ScannerPolicy::LoadOutcome::OTHER_KIND,
            result.outcome);
  EXPECT_EQ(2, result.policy->getPolicyType());
  EXPECT_EQ(c.kind != nullptr ? c.kind : "", result.policy->getKind());
  const bool skipLine = logged(std::string("Policy kind should be '") + (c.required ? c.required : "") +
                               "', current policy kind is '" + (c.kind ? c.kind : "") + "', skip loading it");
  EXPECT_EQ(!c.loads, skipLine);
  // A dropped policy has only its type and kind.
  EXPECT_EQ(c.loads ? cf::CONFIG_ACTION_BLOCK : cf::CONFIG_ACTION_IGNORE, result.policy->getPolicyAction());
  EXPECT_EQ(c.loads, logged("Finished loading policy: P"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PolicyLoadKindFilter,
                         testing::Values(KindCase{"SameKind", "1", "1", true},
                                         KindCase{"OtherKind", "1", "0", false},
                                         KindCase{"NoKind", "1", nullptr, true},
                                         KindCase{"NullRequired", nullptr, "0", true},
                                         KindCase{"NullRequiredNoKind", nullptr, nullptr, true}),
                         caseName<KindCase>);

struct ThresholdCase {
  const char* name;
  const char* threat;  // the "value" of "threshold"
  const char* fileSize;
  std::int32_t threatThreshold;
  std::int32_t fileSizeThreshold;
  const char* threatLine;
  const char* fileSizeLine;
};

class PolicyLoadThresholds : public ScannerPolicyLoad, public testing::WithParamInterface<ThresholdCase> {};

TEST_P(PolicyLoadThresholds, FallBackToTheirDefaultsWithALine) {
  const ThresholdCase& c = GetParam();
  const auto policy = loaded({{"settings", mapItems({{"threshold", mapItems({{"value", c.threat}})},
                                                    {"filesize_threshold", mapItems({{"value", c.fileSize}})}})}});
  EXPECT_EQ(c.threatThreshold, policy->getThreatThreshold());
  EXPECT_EQ(c.fileSizeThreshold, policy->getFileSizeThreshold());
  EXPECT_FALSE(policy->getIsGlobalThreshold());
  EXPECT_TRUE(logged(c.threatLine)) << c.threatLine;
  EXPECT_TRUE(logged(c.fileSizeLine)) << c.fileSizeLine;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyLoadThresholds,
    testing::Values(ThresholdCase{"Zero", "0", "-1", 1, 0,
                                  "CAP threat threshold has an invalid value, using default value 1",
                                  "File size threshold has an invalid value, using default value 0"},
                    ThresholdCase{"Negative", "-3", "10", 1, 10,
                                  "CAP threat threshold has an invalid value, using default value 1",
                                  "File size threshold is 10"},
                    ThresholdCase{"SignedWithBlanks", " +4 ", "0", 4, 0, "CAP threat threshold is 4",
                                  "File size threshold is 0"},
                    ThresholdCase{"Valid", "5", "", 5, 0, "CAP threat threshold is 5",
                                  "File size threshold is missing, using default value 0"},
                    ThresholdCase{"Missing", "", "7", 1, 7, "CAP threat threshold is missing, using default value 1",
                                  "File size threshold is 7"}),
    caseName<ThresholdCase>);

TEST_F(ScannerPolicyLoad, OnlyIsGlobalMakesTheThresholdGlobal) {
  const auto global =
      loaded({{"settings", mapItems({{"threshold", mapItems({{"value", "3"}, {"additional", "is_global"}})}})}});
  EXPECT_TRUE(global->getIsGlobalThreshold());
  EXPECT_EQ(3, global->getThreatThreshold());
  EXPECT_TRUE(logged("The policy is using a global threshold"));
  const auto other =
      loaded({{"settings", mapItems({{"threshold", mapItems({{"value", "3"}, {"additional", "Is_Global"}})}})}});
  EXPECT_FALSE(other->getIsGlobalThreshold());
}

TEST_F(ScannerPolicyLoad, TransferActionsAreReadWithTheirLines) {
  const auto policy = loaded({{"removable-storage", "block"},
                              {"scan-network-share", "2"},
                              {"control-clipboard", "3"},
                              {"control-print-screen", "report"}});
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy->getScanRemovableDevice());
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getScanNetworkShares());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK_ONLY, policy->getScanClipboard());
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getPrintScreen());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy->getScanNetworkTraffic());
  for (const char* line : {"removable device action: block", "scan network shares action: 2",
                           "control clipboard action: 3", "control print screen action: report"}) {
    EXPECT_TRUE(logged(line)) << line;
  }
}

struct FlagCase {
  const char* text;
  bool expected;
};

class PolicyLoadHideNotifications : public ScannerPolicyLoad, public testing::WithParamInterface<FlagCase> {};

TEST_P(PolicyLoadHideNotifications, AreOnForAnyActionButIgnore) {
  const FlagCase& c = GetParam();
  EXPECT_EQ(c.expected, loaded({{"hide-cap-notifications", c.text}})->getHideNotifications());
  EXPECT_TRUE(logged(std::string("hide notifications: ") + (c.expected ? "true" : "false")));
}

INSTANTIATE_TEST_SUITE_P(Cases, PolicyLoadHideNotifications,
                         testing::Values(FlagCase{"0", false}, FlagCase{"block", true}, FlagCase{"yes", false}));

// --- The content map ----------------------------------------------------------------------

TEST_F(ScannerPolicyLoad, TaxIdIntlIsReadAfterUs) {
  const auto both = loaded({{"content", mapItems({{"tax_id", mapItems({{"us", "block"}, {"intl", "0"}})}})}});
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, both->getScanNorthAmericanCUSIP());
  const auto usOnly = loaded({{"content", mapItems({{"tax_id", mapItems({{"us", "block"}})}})}});
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, usOnly->getScanNorthAmericanCUSIP());
  EXPECT_TRUE(logged("Tax ID no.: IT: ignored, NA: blocked, ABA: ignored  PE/RUC: ignored, BG: ignored, AU: ignored"));
}

TEST_F(ScannerPolicyLoad, OneIdEntrySetsBothOfItsFields) {
  const auto policy = loaded({{"content", mapItems({{"idnumber", mapItems({{"de", "report"}, {"cn", "1"}})},
                                                    {"ssn", mapItems({{"ko", "3"}})}})}});
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getScanGermanNewId());
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getScanGermanOldId());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy->getScanChinaId());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy->getScanChinaForeignId());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy->getScanChinaSpecialId());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK_ONLY, policy->getScanKoreanSsn());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK_ONLY, policy->getScanKoreanForeignRegNo());
  EXPECT_TRUE(logged("ID no.: PL: ignored, DK: ignored, CL: ignored, DE: reported, SG: ignored, CN: blocked"));
  EXPECT_TRUE(logged("SSNs: US: ignored, KO: block-only, TW: ignored, JP: ignored, UK: ignored, CA: ignored"));
}

TEST_F(ScannerPolicyLoad, ContentKeysAndFlagsAreLoggedAsDocumented) {
  const auto policy = loaded({{"content", mapItems({{"wordlist", "block"},
                                                    {"wordListIsCaseSensitive", "1"},
                                                    {"applist", "2"},
                                                    {"bank-account", "report"},
                                                    {"e-mail", "1"},
                                                    {"regex", "3"},
                                                    {"address", mapItems({{"co", "1"}, {"ie", "2"}})},
                                                    {"driving-license", mapItems({{"de", "2"}})},
                                                    {"phone-number-localized", mapItems({{"local", "1"}})}})}});
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy->getUseWordList());
  EXPECT_TRUE(policy->getWordListIsCaseSensitive());
  EXPECT_FALSE(policy->getWordListWholeWordsOnly());
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getTransferInfo().appList);
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getScanIban());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy->getScanEmail());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy->getScanColombiaAddress());
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getScanIrelandAddress());
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getScanDrivingLicenseDe());
  EXPECT_EQ(cf::CONFIG_ACTION_BLOCK, policy->getScanLocalPhone());
  expectLoggedInOrder(
      {"wordlist is blocked", "case sensitive word matching: true",
       "match whole words only policy is missing, using default false.", "apps are reported", "IBANs are reported",
       "e-mails are blocked", "Regular-expressions are block-only", "Date is ignored", "Swift Bank Code is ignored",
       "Adress is US: ignored, DE: ignored, IN: ignored, CO: blocked, PL: ignored, JP: ignored, UK: 'ignored', IE: "
       "'reported'",
       "International phone numbers are ignored",
       "Local phone no.: blocked, kr: ignored, jp: ignored, cn: ignored, mo: ignored, hk: ignored, tr: ignored, de: "
       "ignored, co: ignored, in: ignored, ua: ignored, us: ignored",
       "Korean HIN: ignored, Australian HIN: ignored, UK HIN: ignored, Canadian HIN: ignored", "SSNs: US: ",
       "SSNs: RO: ", "SSNs: CH: ", "SSNs: SE: ignored, IN: ignored", "Tax ID no.: IT: ", "Tax ID no.: BR: ",
       "ID no.: PL: ", "ID no.: MO: ", "ID no.: FI: ", "ID no.: PE: ", "ID no.: IT: ", "ID no.: IL: ",
       "VAT no.: DE: ", "VAT no.: GR: ignored, IT: ignored", "passport no.: KO: ", "passport no.: FR: ",
       "Driving license no.: KO: ignored, IT: ignored, UK: ignored, DE: reported  [",
       "removable device action policy is missing", "Finished loading policy: P"});
}

TEST_F(ScannerPolicyLoad, TheAddressLineNeedsTheAddressMap) {
  loaded({{"content", mapItems({{"ssn", mapItems({{"us", "1"}})}})}});
  EXPECT_FALSE(logged("Adress is"));
  EXPECT_TRUE(logged("SSNs: CH: ignored, RU: ignored, NL: ignored, LU: ignored, CY: ignored, HU: ignored, GR: "
                     "ignored, IE: ignored"));
  EXPECT_TRUE(logged("passport no.: KO: ignored"));
  EXPECT_TRUE(logged("case sensitive word matching policy is missing, using default false."));
}

TEST_F(ScannerPolicyLoad, WordListActionIsOverriddenByFilesListThenHipaa) {
  const Entries base{{"policy-action", "2"}, {"content", mapItems({{"wordlist", "block"}})}, {"files-list", ""}};
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, loaded(base)->getUseWordList());

  Entries withHipaa = base;
  withHipaa.emplace_back("hipaa-companies", mapItems({{"action", "0"}}));
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, loaded(withHipaa)->getUseWordList());
  EXPECT_TRUE(logged("Hipaa companies are ignored"));

  Entries withoutAction = base;
  withoutAction.emplace_back("hipaa-drugs", mapItems({{"link", "x"}}));
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, loaded(withoutAction)->getUseWordList());
  EXPECT_TRUE(logged("Hipaa drugs settings is missing, using default value 0"));
  EXPECT_FALSE(logged("Hipaa diseases"));
}

struct CardCase {
  const char* name;
  Entries cards;
  std::uint64_t expected;
};

class PolicyLoadCardMaps : public ScannerPolicyLoad, public testing::WithParamInterface<CardCase> {};

TEST_P(PolicyLoadCardMaps, SetTheBrandPairs) {
  const CardCase& c = GetParam();
  const auto policy = loaded({{"content", mapItems({{"credit-card", mapItems(c.cards)}})}});
  EXPECT_EQ(c.expected, policy->getScanCc());
  char line[64];
  std::snprintf(line, sizeof line, "Credit cards scan flags are: x%08X", static_cast<unsigned>(c.expected));
  EXPECT_TRUE(logged(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyLoadCardMaps,
    testing::Values(CardCase{"AllBrandsThenVisaReports", {{"/", "1"}, {"visa", "2"}}, 0x55555 | 0x80},
                    CardCase{"SlashAmexReports", {{"/amex", "report"}}, 0xc},
                    CardCase{"AmexBlockOnly", {{"amex", "3"}}, 0x4},
                    CardCase{"AllReportThenMirOff", {{"/", "2"}, {"mir", "0"}}, 0xFFFFF & ~0xC000ull},
                    CardCase{"PlainKeyAppliesAfterSlashKey", {{"/visa", "2"}, {"visa", "1"}}, 0x40},
                    CardCase{"EntryWithoutText", {{"visa", ""}}, 0},
                    CardCase{"UnknownBrand", {{"paypal", "1"}}, 0}),
    caseName<CardCase>);

TEST_F(ScannerPolicyLoad, UnknownCardBrandIsAnError) {
  loaded({{"content", mapItems({{"credit-card", mapItems({{"/paypal", "1"}, {"jcb", "1"}})}})}});
  EXPECT_TRUE(logged("paypal is an invalid or unsupported credit card type name"));
  EXPECT_TRUE(logged("Credit cards scan flags are: x00000010"));
}

TEST_F(ScannerPolicyLoad, TheEmptyCardKeyStandsForEveryBrand) {
  struct Case {
    std::map<std::string, cf::ConfigActionType> brands;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{{"", cf::CONFIG_ACTION_BLOCK}, {"visa", cf::CONFIG_ACTION_REPORT}}, 0x555D5},
      {{{"", cf::CONFIG_ACTION_BLOCK_ONLY}}, ScannerPolicy::CC_ALL},
      {{{"", cf::CONFIG_ACTION_REPORT}}, 0xFFFFF},
      {{{"", cf::CONFIG_ACTION_IGNORE}}, 0},
  };
  for (const Case& c : cases) {
    ScannerPolicy policy("P");
    policy.setScanCc(0x100000 | 0x3);
    policy.loadCcSettings(c.brands);
    // Bits above the brands are not the loader's.
    EXPECT_EQ(0x100000 | c.expected, policy.getScanCc());
  }
}

// --- Lists -------------------------------------------------------------------------------

TEST_F(ScannerPolicyLoad, RecipientsAreKeptLowerCasedReversedSortedOnce) {
  const auto policy = loaded(
      {{"recipient-whitelist", listItems({"Alice@Example.com", "alice@example.COM"}) +
                                   "<item><value>Bob@Corp.org</value></item><item>zed@a.b</item><item></item>"}});
  EXPECT_EQ((std::vector<std::string>{"b.a@dez", "gro.proc@bob", "moc.elpmaxe@ecila"}),
            policy->getRecipientsWhiteList());
  EXPECT_TRUE(logged("Loaded 3 white-listed recipients (email recipients-whitelist) for policy: P"));
}

struct ChannelCase {
  const char* name;
  const char* rizezeEnable;
  std::string apps;
  cf::ConfigActionType networkTraffic;
};

class PolicyLoadAppListChannel : public ScannerPolicyLoad, public testing::WithParamInterface<ChannelCase> {};

TEST_P(PolicyLoadAppListChannel, PutsNetworkTrafficUnderThePolicyAction) {
  const ChannelCase& c = GetParam();
  services.store.setOptionString("rizeze.enable", c.rizezeEnable, false);
  config.installPolicies({});
  const auto policy = loaded({{"policy-action", "2"}, {"app-list-channel", c.apps}});
  EXPECT_EQ(c.networkTraffic, policy->getScanNetworkTraffic());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyLoadAppListChannel,
    testing::Values(ChannelCase{"FileTransferOnly", "1", appEntry("Finder", "1"), cf::CONFIG_ACTION_IGNORE},
                    ChannelCase{"EnabledFirstNetworkChannel", "1", appEntry("Finder", "1") + appEntry("Up", "2"),
                                cf::CONFIG_ACTION_REPORT},
                    ChannelCase{"EnabledSecondNetworkChannel", "1", appEntry("Up", "4"), cf::CONFIG_ACTION_REPORT},
                    ChannelCase{"NetworkChannelNotEnabled", "0", appEntry("Up", "2"), cf::CONFIG_ACTION_IGNORE}),
    caseName<ChannelCase>);

TEST_F(ScannerPolicyLoad, PlainAppListControlsFileTransfers) {
  const auto policy = loaded({{"app-list", listItems({"Mail"})}});
  const auto policies = config.getAppPolicies("Mail", nullptr);
  ASSERT_TRUE(policies.has_value());
  ASSERT_EQ(1u, policies->size());
  EXPECT_EQ(policy, policies->front());
  EXPECT_EQ(cf::CONFIG_ACTION_IGNORE, policy->getScanNetworkTraffic());
}

TEST_F(ScannerPolicyLoad, ListsReachTheConfiguration) {
  const auto policy =
      loaded({{"policy-action", "2"},
              {"content", mapItems({{"wordlist", "2"}, {"regex", "2"}, {"file-type", "1"}})},
              {"users", listItems({"alice", "bob"})},
              {"word-list", listItems({"invoice"})},
              {"regex-list", listItems({"INV-[0-9]{4} |&&| invoice number"})},
              {"file-type", "<item><key>types</key><value>" + listItems({"text/csv", "application/pdf", "text/csv"}) +
                                "</value></item>"}});
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), policy->getUsersList());
  EXPECT_TRUE(logged("policy 'P' applies to 2 users"));
  EXPECT_TRUE(logged("Loaded 1 regular expressions"));
  config.buildIndexes();
  EXPECT_TRUE(logged("2 file types are monitored"));

  std::vector<qvp_test::RecordedThreat> reports;
  cf::ScanContext context("/Users/a/x.txt", cf::PolicySet{policy}, &config, cf::FILE_OPERATION_TRANSFER,
                          qvp_test::recordThreat, &reports, &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
  const std::string text = "the invoice INV-1234";
  config.wordListSearch(text.data(), text.size(), context);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("invoice", reports[0].text);

  reports.clear();
  config.getRegExpMatcher(context)->regExpSearch(text.data(), text.size(), context);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("INV-1234", reports[0].text);

  context.mimeType = "text/csv";
  EXPECT_TRUE(config.checkFileType(context));
  context.mimeType = "image/png";
  EXPECT_FALSE(config.checkFileType(context));
}

TEST_F(ScannerPolicyLoad, DictionaryListReadsTheGlobalDictionaries) {
  const std::string dictionaries =
      "<item><key>dictionaries</key>" + soapMap({{"Secrets", listItems({"zebra"})}}) + "</item>";
  const Loaded result =
      load({{"policy-action", "2"}, {"dictionary-list", listItems({"Secrets", "Missing"})}}, nullptr, dictionaries);
  ASSERT_TRUE(result.result);
  const auto& policy = result.policy;
  EXPECT_EQ((std::vector<std::string>{"Secrets", "Missing"}), policy->getDictionaryList());
  // The dictionary list puts the word list under the policy action.
  EXPECT_EQ(cf::CONFIG_ACTION_REPORT, policy->getUseWordList());
  config.buildIndexes();

  std::vector<qvp_test::RecordedThreat> reports;
  cf::ScanContext context("/Users/a/x.txt", cf::PolicySet{policy}, &config, cf::FILE_OPERATION_TRANSFER,
                          qvp_test::recordThreat, &reports, &services, cf::ProcessInfo("Finder"), nullptr, nullptr);
  const std::string text = "a zebra crossing";
  config.wordListSearch(text.data(), text.size(), context);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("zebra", reports[0].text);
}

}  // namespace

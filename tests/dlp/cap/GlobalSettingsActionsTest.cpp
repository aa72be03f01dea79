#include "src/dlp/cap/GlobalSettingsActions.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "support/ChildProcess.h"
#include "support/Fixture.h"
#include "support/TempRoot.h"
#include "tests/dlp/cap/SoapValueFixture.h"

namespace {

using qvp_test::soapList;
using qvp_test::SoapValue;

class GlobalSettingsActions : public ::testing::Test {
 protected:
  // The action's result; `damage` is what its reader names.
  bool perform(const std::string& key, const std::string& xml) {
    SoapValue value(xml);
    cf::soap_map::Reader reader;
    const bool performed = actions.at(key)->doPerformAction(config, reader, value.element());
    damage = reader.damage();
    EXPECT_EQ(performed, reader.whole()) << key << ": " << xml;
    return performed;
  }
  bool performOnNull(const std::string& key) {
    cf::soap_map::Reader reader;
    return actions.at(key)->doPerformAction(config, reader, nullptr);
  }

  bool blacklisted(const std::string& path) const {
    return config.loadedPolicies()->locationRules->checkLocation(path, true, false);
  }
  bool whitelisted(const std::string& path) const {
    return config.loadedPolicies()->locationRules->checkLocation(path, false, false);
  }
  bool blocked(const std::string& path) const {
    std::string match;
    return config.loadedPolicies()->fileBlacklist->shouldBlockFile(path, match);
  }
  bool scanned(const std::string& mimeType) const {
    return config.loadedPolicies()->ignoredMimes->shouldScanMimeType(mimeType);
  }
  std::size_t entityCount() const {
    return config.loadedPolicies()->rulePack->read(
        [](const contextual::RulePack::Rules&, const contextual::RulePack::Entities& entities) {
          return entities.size();
        });
  }

  qvp_test::TempRoot root;
  std::string damage;
  cf::ScannerConfig config{nullptr};
  std::map<std::string, std::unique_ptr<const cf::detail::ParseConfigAction>> actions =
      cf::makeGlobalSettingsActions(nullptr);
};

TEST_F(GlobalSettingsActions, OneActionPerGlobalKey) {
  std::vector<std::string> keys;
  for (const auto& action : actions) keys.push_back(action.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"cap_blacklisted_locations", "cap_blocked_files", "cap_contextual_rules",
                                            "cap_ignored_mimes", "cap_whitelisted_locations", "detour_ignored_apps",
                                            "dictionaries", "rizeze_global", "sdr_action", "sdr_scan_id",
                                            "sdr_scan_locations"}));
  EXPECT_EQ(std::string(cf::RIZEZE_GLOBAL_KEY), "rizeze_global");
}

TEST_F(GlobalSettingsActions, LocationListsReplaceTheirFoldersAndEmptyListsClear) {
  perform("cap_blacklisted_locations", soapList({"C:\\Data", "/Private/Keys"}));
  perform("cap_whitelisted_locations", soapList({"\\Users\\Ann"}));
  EXPECT_TRUE(blacklisted("c:/data/report.docx"));
  EXPECT_TRUE(blacklisted("/private/keys/id_rsa"));
  EXPECT_TRUE(whitelisted("/users/ann/notes.txt"));
  EXPECT_FALSE(whitelisted("c:/data/report.docx"));

  perform("cap_blacklisted_locations", "<value/>");
  performOnNull("cap_whitelisted_locations");
  EXPECT_FALSE(blacklisted("c:/data/report.docx"));
  EXPECT_FALSE(whitelisted("/users/ann/notes.txt"));
}

TEST_F(GlobalSettingsActions, BlockedFileNamesCompareLowerCased) {
  perform("cap_blocked_files", soapList({"Secret.DOCX", ""}));
  EXPECT_TRUE(blocked("/tmp/top-secret.docx"));
  EXPECT_FALSE(blocked("/tmp/secret.doc"));
  // Elements that are no entries are damage, not an empty list: what is there stays.
  EXPECT_FALSE(perform("cap_blocked_files", "<value><other/></value>"));
  EXPECT_TRUE(blocked("/tmp/top-secret.docx"));
  EXPECT_TRUE(perform("cap_blocked_files", "<value/>"));
  EXPECT_FALSE(blocked("/tmp/top-secret.docx"));
}

// A value that does not read whole (text where entries belong, an element or
// a comment where text belongs, entries of unknown shape) is refused, and the
// action changes nothing; an empty value and a well-formed one are taken.
TEST_F(GlobalSettingsActions, DamagedValuesAreRefused) {
  const std::vector<std::string> keys = {"cap_blacklisted_locations", "cap_blocked_files", "cap_ignored_mimes",
                                         "cap_whitelisted_locations", "sdr_scan_locations", "dictionaries",
                                         "rizeze_global", "cap_contextual_rules", "sdr_action", "sdr_scan_id"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(perform(key, "<value><other>x</other></value>"));
    EXPECT_TRUE(perform(key, "<value/>"));
    EXPECT_TRUE(performOnNull(key));
    if (key == "cap_contextual_rules" || key == "sdr_action" || key == "sdr_scan_id") {
      // Their value is text.
      EXPECT_FALSE(perform(key, "<value><!--x-->2</value>"));
      EXPECT_FALSE(perform(key, "<value>2<?x y?></value>"));
      continue;
    }
    EXPECT_FALSE(perform(key, "<value>.exe</value>"));
    EXPECT_FALSE(perform(key, "<value><!--x--><item>x</item></value>"));
    if (key == "rizeze_global" || key == "dictionaries") {
      // A map: every entry needs its key and its value.
      EXPECT_TRUE(perform(key, "<value>\n  <item><key>meta</key><value/></item>\n</value>"));
      EXPECT_FALSE(perform(key, "<value><item><value>x</value></item></value>"));
      EXPECT_FALSE(perform(key, "<value><item><key>domain_blacklist</key></item></value>"));
      EXPECT_FALSE(perform(key, "<value><item><key>a</key><value/></item><item><key>a</key><value/></item></value>"));
    } else {
      EXPECT_TRUE(perform(key, "<value>\n  <item>x</item>\n</value>"));
      // Entries whose text is lost, cut or hidden where no reader looks.
      for (const char* entries : {"<item><item>.exe</item></item>", "<item><!---->.exe</item>",
                                  "<name>.exe</name><item>.app</item>", "<item><value><b>.exe</b></value></item>",
                                  "<item><b>.exe</b></item>", "<item>.e<!--x-->xe</item>"}) {
        EXPECT_FALSE(perform(key, std::string("<value>") + entries + "</value>")) << entries;
      }
    }
  }
  // "not a rule pack" in Base64.
  EXPECT_FALSE(perform("cap_contextual_rules", "<value>bm90IGEgcnVsZSBwYWNr</value>"));
  EXPECT_EQ(damage, "its text is no rule pack");
  // A list inside the network settings, or a dictionary, is read the same way.
  EXPECT_FALSE(
      perform("rizeze_global", "<value><item><key>domain_blacklist</key><value>a.example</value></item></value>"));
  EXPECT_EQ(damage, "its \"domain_blacklist\" holds text where entries belong");
  EXPECT_FALSE(perform("dictionaries", "<value><item><key>D</key><value><item><b>w</b></item></value></item></value>"));
  EXPECT_EQ(damage, "its \"D\": its entry 1 holds the element \"b\"");
  EXPECT_FALSE(perform("cap_blocked_files", "<value><item>a</item><item><b>.exe</b></item></value>"));
  EXPECT_EQ(damage, "its entry 2 holds the element \"b\"");
}

// What an action refuses changes nothing: the list it would replace stays.
TEST_F(GlobalSettingsActions, ARefusedValueLeavesTheListAsItWas) {
  ASSERT_TRUE(perform("cap_blocked_files", soapList({".exe"})));
  ASSERT_TRUE(perform("cap_blacklisted_locations", soapList({"/Private"})));
  ASSERT_TRUE(perform("sdr_scan_locations", soapList({"/Shared"})));
  ASSERT_TRUE(perform("sdr_action", "<value>2</value>"));
  EXPECT_FALSE(perform("cap_blocked_files", "<value><item>.app</item><item><!---->.exe</item></value>"));
  EXPECT_FALSE(perform("cap_blacklisted_locations", "<value><item>/Other</item><w/></value>"));
  EXPECT_FALSE(perform("sdr_scan_locations", "<value><item>/Other</item>text</value>"));
  EXPECT_FALSE(perform("sdr_action", "<value><b>3</b></value>"));
  EXPECT_TRUE(blocked("/tmp/setup.exe"));
  EXPECT_FALSE(blocked("/tmp/x.app"));
  EXPECT_TRUE(blacklisted("/private/x"));
  EXPECT_FALSE(blacklisted("/other/x"));
  EXPECT_EQ(config.getSdrScanLocations(), (cf::ScannerConfig::SdrScanLocations{{"/shared", "/Shared"}}));
  EXPECT_EQ(config.getSdrAction(), "2");
}

TEST_F(GlobalSettingsActions, IgnoredMimeTypesKeepTheirText) {
  perform("cap_ignored_mimes", soapList({"image/png", "video/mp4"}));
  EXPECT_FALSE(scanned("image/png"));
  EXPECT_TRUE(scanned("text/plain"));
  perform("cap_ignored_mimes", "<value/>");
  EXPECT_TRUE(scanned("image/png"));
}

TEST_F(GlobalSettingsActions, DataAtRestTextsChangeOnlyWithText) {
  perform("sdr_action", "<value>2</value>");
  perform("sdr_scan_id", "<value>scan-17</value>");
  EXPECT_EQ(config.getSdrAction(), "2");
  EXPECT_EQ(config.getSdrScanId(), "scan-17");
  perform("sdr_action", "<value/>");
  EXPECT_FALSE(perform("sdr_scan_id", "<value><item>x</item></value>"));
  performOnNull("sdr_action");
  EXPECT_EQ(config.getSdrAction(), "2");
  EXPECT_EQ(config.getSdrScanId(), "scan-17");
  config.reset();
  EXPECT_EQ(config.getSdrAction(), "2");
}

TEST_F(GlobalSettingsActions, ScanLocationsReplaceTheWholeList) {
  using Locations = cf::ScannerConfig::SdrScanLocations;
  perform("sdr_scan_locations", soapList({"\\Users\\Ann", "/Volumes/Data/*.PDF"}));
  EXPECT_EQ(config.getSdrScanLocations(),
            (Locations{{"/users/ann", "/Users/Ann"}, {"/volumes/data/*.pdf", "/Volumes/Data/*.PDF"}}));
  perform("sdr_scan_locations", soapList({"/Shared"}));
  EXPECT_EQ(config.getSdrScanLocations(), (Locations{{"/shared", "/Shared"}}));
  perform("sdr_scan_locations", "<value/>");
  EXPECT_TRUE(config.getSdrScanLocations().empty());
}

TEST_F(GlobalSettingsActions, ContextualRulesArriveAsOneLineOfBase64) {
  root.writeFile("/tmp/pack.xml", qvp_test::readFixture("contextual/rule_pack.xml"));
  const qvp_test::RunResult encoded = qvp_test::runToEnd("/usr/bin/base64", {"-w0", root.path("/tmp/pack.xml")});
  ASSERT_EQ(encoded.exitCode, 0);
  perform("cap_contextual_rules", "<value>" + encoded.output + "</value>");
  EXPECT_EQ(entityCount(), 2u);

  // No text: nothing is installed and the pack stays as it was (a load empties
  // it before its items run).
  EXPECT_FALSE(config.loadContextualPolicy(""));
  EXPECT_TRUE(perform("cap_contextual_rules", "<value/>"));
  EXPECT_EQ(entityCount(), 2u);

  // Text that decodes to no pack replaces it with an empty one.
  const qvp_test::RunResult notXml = qvp_test::runToEnd("/bin/sh", {"-c", "printf 'not <xml' | base64 -w0"});
  EXPECT_FALSE(config.loadContextualPolicy(notXml.output));
  EXPECT_EQ(entityCount(), 0u);

  perform("cap_contextual_rules", "<value>" + encoded.output + "</value>");
  const qvp_test::RunResult plain = qvp_test::runToEnd("/bin/sh", {"-c", "printf 'plain words' | base64 -w0"});
  config.loadContextualPolicy(plain.output);
  EXPECT_EQ(entityCount(), 0u);
}

TEST_F(GlobalSettingsActions, KeysThatOnlyReserveTheirNameChangeNothing) {
  perform("cap_blocked_files", soapList({"x.bin"}));
  perform("dictionaries", qvp_test::soapMap({{"D", qvp_test::listItems({"a"})}}));
  perform("detour_ignored_apps", soapList({"Finder"}));
  performOnNull("dictionaries");
  EXPECT_TRUE(blocked("/tmp/x.bin"));
  EXPECT_TRUE(config.empty());
}

}  // namespace

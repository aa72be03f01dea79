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
  bool perform(const std::string& key, const std::string& xml) {
    SoapValue value(xml);
    return actions.at(key)->doPerformAction(config, value.element());
  }
  bool performOnNull(const std::string& key) { return actions.at(key)->doPerformAction(config, nullptr); }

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

// A value read as a list or a map that holds text, or only elements no reader
// visits, is refused: installed, it would read as an empty list. An empty value
// and a well-formed one are taken.
TEST_F(GlobalSettingsActions, DamagedValuesAreRefused) {
  const std::vector<std::string> keys = {"cap_blacklisted_locations", "cap_blocked_files", "cap_ignored_mimes",
                                         "cap_whitelisted_locations", "sdr_scan_locations", "dictionaries",
                                         "rizeze_global", "cap_contextual_rules"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(perform(key, "<value><other>x</other></value>"));
    EXPECT_TRUE(perform(key, "<value/>"));
    EXPECT_TRUE(performOnNull(key));
    if (key == "cap_contextual_rules") continue;  // its value is text
    EXPECT_FALSE(perform(key, "<value>.exe</value>"));
    // An entry whose text lies in an element no reader visits gives nothing.
    EXPECT_FALSE(perform(key, "<value><item><b>.exe</b></item></value>"));
    if (key == "rizeze_global") {
      // A map: every entry needs its key and its value.
      EXPECT_TRUE(perform(key, "<value>\n  <item><key>meta</key><value>x</value></item>\n</value>"));
      EXPECT_FALSE(perform(key, "<value><item><value>x</value></item></value>"));
      EXPECT_FALSE(perform(key, "<value><item><key>domain_blacklist</key></item></value>"));
    } else {
      EXPECT_TRUE(perform(key, "<value>\n  <item>x</item>\n</value>"));
    }
  }
  // "not a rule pack" in Base64.
  EXPECT_FALSE(perform("cap_contextual_rules", "<value>bm90IGEgcnVsZSBwYWNr</value>"));
  // A list inside the network settings is read the same way.
  EXPECT_FALSE(perform("rizeze_global", "<value><item><key>domain_blacklist</key><value>a.example</value></item></value>"));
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
  perform("sdr_scan_id", "<value><item>x</item></value>");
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
  SoapValue empty("<value/>");
  EXPECT_FALSE(config.loadContextualPolicy(empty.element()));
  EXPECT_FALSE(config.loadContextualPolicy(nullptr));
  EXPECT_EQ(entityCount(), 2u);

  // Text that decodes to no pack replaces it with an empty one.
  const qvp_test::RunResult notXml = qvp_test::runToEnd("/bin/sh", {"-c", "printf 'not <xml' | base64 -w0"});
  SoapValue broken("<value>" + notXml.output + "</value>");
  EXPECT_FALSE(config.loadContextualPolicy(broken.element()));
  EXPECT_EQ(entityCount(), 0u);

  perform("cap_contextual_rules", "<value>" + encoded.output + "</value>");
  const qvp_test::RunResult plain = qvp_test::runToEnd("/bin/sh", {"-c", "printf 'plain words' | base64 -w0"});
  SoapValue words("<value>" + plain.output + "</value>");
  config.loadContextualPolicy(words.element());
  EXPECT_EQ(entityCount(), 0u);
}

TEST_F(GlobalSettingsActions, KeysThatOnlyReserveTheirNameChangeNothing) {
  perform("cap_blocked_files", soapList({"x.bin"}));
  perform("dictionaries", soapList({"a"}));
  perform("detour_ignored_apps", soapList({"Finder"}));
  performOnNull("dictionaries");
  EXPECT_TRUE(blocked("/tmp/x.bin"));
  EXPECT_TRUE(config.empty());
}

}  // namespace

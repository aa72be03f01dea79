// The stand-ins of the system tools that network DLP's setup tool runs: they
// keep what macOS would keep, so that a test sees the state those tools leave.
#include <NetworkDlpTestInterface.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

namespace {

const char ANCHOR[] = "com.apple/com.varnholt.qvp.rizeze";
const char FIREFOX[] = "/Library/Preferences/org.mozilla.firefox";

qvp_test::RunResult pfctl(const qvp_test::TempRoot& root, const std::vector<std::string>& arguments) {
  return qvp_test::runToEnd(root.path("/sbin/pfctl"), arguments);
}

qvp_test::RunResult defaults(const qvp_test::TempRoot& root, const std::vector<std::string>& arguments) {
  return qvp_test::runToEnd(root.path("/usr/bin/defaults"), arguments);
}

TEST(PacketFilterStandIn, KeepsEachAnchorsRulesEveryLoadAndTheReferences) {
  qvp_test::TempRoot root;
  const qvp_platform::PacketFilterStandIn filter;
  ASSERT_TRUE(filter.installed());
  root.writeFile("/rules/first", "rdr first\n");
  root.writeFile("/rules/second", "rdr second\n");
  EXPECT_EQ(filter.anchorRules(ANCHOR), "");

  EXPECT_EQ(pfctl(root, {"-a", ANCHOR, "-f", root.path("/rules/first")}).exitCode, 0);
  EXPECT_EQ(pfctl(root, {"-a", "other", "-f", root.path("/rules/second")}).exitCode, 0);
  EXPECT_EQ(pfctl(root, {"-a", ANCHOR, "-f", root.path("/rules/second")}).exitCode, 0);
  EXPECT_EQ(filter.anchorRules(ANCHOR), "rdr second\n");
  EXPECT_EQ(filter.loads(ANCHOR), (std::vector<std::string>{"rdr first\n", "rdr second\n"}));
  EXPECT_EQ(pfctl(root, {"-a", ANCHOR, "-F", "all"}).exitCode, 0);
  EXPECT_EQ(filter.anchorRules(ANCHOR), "");
  EXPECT_EQ(filter.anchorRules("other"), "rdr second\n") << "another anchor keeps its rules";

  // Enabled by a reference, whose token goes to standard error as macOS prints it.
  const qvp_test::RunResult enable =
      qvp_test::runToEnd("/bin/sh", {"-c", "exec \"$0\" -E 2>&1 >/dev/null", root.path("/sbin/pfctl")});
  EXPECT_EQ(enable.exitCode, 0);
  const size_t at = enable.output.find("Token : ");
  ASSERT_NE(at, std::string::npos) << enable.output;
  const std::string token = enable.output.substr(at + 8, enable.output.find('\n', at) - at - 8);
  EXPECT_EQ(filter.references(), 1u);
  EXPECT_EQ(pfctl(root, {"-X", "12"}).exitCode, 1) << "an unknown token";
  EXPECT_EQ(pfctl(root, {"-X", token}).exitCode, 0);
  EXPECT_EQ(filter.references(), 0u);
}

TEST(PacketFilterStandIn, RefusesWhatTheAgentNeverAsks) {
  qvp_test::TempRoot root;
  const qvp_platform::PacketFilterStandIn filter;
  ASSERT_TRUE(filter.installed());
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-F", "all"}, {"-d"}, {"-e"}, {"-X", "../x"}, {"-a", ANCHOR, "-f", "/none"}}) {
    EXPECT_EQ(pfctl(root, arguments).exitCode, 1) << arguments[0];
  }
  EXPECT_TRUE(filter.loads(ANCHOR).empty());
}

TEST(PreferencesStandIn, KeepsValuesAndDictionaryEntries) {
  qvp_test::TempRoot root;
  const qvp_platform::PreferencesStandIn preferences;
  ASSERT_TRUE(preferences.installed());
  const std::string domain = root.path(FIREFOX);
  EXPECT_EQ(defaults(root, {"read", domain, "Certificates"}).exitCode, 1);

  EXPECT_EQ(defaults(root, {"write", domain, "EnterprisePoliciesEnabled", "-bool", "true"}).exitCode, 0);
  EXPECT_EQ(defaults(root, {"write", domain, "Certificates", "-dict-add", "ImportEnterpriseRoots", "-bool", "true"})
                .exitCode,
            0);
  EXPECT_EQ(preferences.read(FIREFOX, "EnterprisePoliciesEnabled"), "1\n");
  EXPECT_EQ(preferences.read(FIREFOX, "Certificates"), "{\n    ImportEnterpriseRoots = 1;\n}\n");
  // An entry added again replaces itself; the others stay.
  EXPECT_EQ(defaults(root, {"write", domain, "Certificates", "{\n    Install =     (\n    );\n    ImportEnterpriseRoots = 1;\n}"})
                .exitCode,
            0);
  EXPECT_EQ(defaults(root, {"write", domain, "Certificates", "-dict-add", "ImportEnterpriseRoots", "-bool", "no"})
                .exitCode,
            0);
  const qvp_test::RunResult read = defaults(root, {"read", domain, "Certificates"});
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.output, "{\n    Install =     (\n    );\n    ImportEnterpriseRoots = 0;\n}\n");
  EXPECT_EQ(preferences.read(FIREFOX, "Certificates"), read.output);

  EXPECT_EQ(defaults(root, {"delete", domain, "Certificates"}).exitCode, 0);
  EXPECT_EQ(preferences.read(FIREFOX, "Certificates"), "");
  EXPECT_EQ(defaults(root, {"delete", domain, "Certificates"}).exitCode, 1);
}

}  // namespace

// The script that makes Firefox and Thunderbird trust the System keychain's
// authorities, run as the setup tool runs it, with `defaults` played.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RecordingTool.h"
#include "support/TempRoot.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

const char DEFAULTS[] = "/usr/bin/defaults";
const std::string FIREFOX = "/Library/Preferences/org.mozilla.firefox";
const std::string THUNDERBIRD = "/Library/Preferences/org.mozilla.thunderbird";

const char ONLY_OURS[] = "{\n    ImportEnterpriseRoots = 1;\n}\n";
const char WITH_OTHERS[] =
    "{\n    ImportEnterpriseRoots = 1;\n    Install =     (\n        \"/Library/Company/root.crt\"\n    );\n}\n";
const char OTHERS_LEFT[] = "{\n    Install =     (\n        \"/Library/Company/root.crt\"\n    );\n}";

qvp_test::RunResult runScript(const std::vector<std::string>& arguments) {
  return qvp_test::runToEnd(TRELVIK_TRUST_SCRIPT, arguments);
}

Calls trustCalls(const std::string& domain) {
  return {{"write", domain, "EnterprisePoliciesEnabled", "-bool", "true"},
          {"write", domain, "Certificates", "-dict-add", "ImportEnterpriseRoots", "-bool", "true"}};
}

Calls concatenated(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(MozillaTrustScript, SetsThePolicyInBothProgramsKeepingOtherEntries) {
  for (const char* existing : {"", WITH_OTHERS}) {
    qvp_test::TempRoot root;
    const qvp_test::RecordingTool defaults(root, DEFAULTS);
    defaults.answerLeading({"read"}, existing, *existing != '\0' ? 0 : 1);
    const qvp_test::RunResult run = runScript({"-l", "tf"});
    EXPECT_EQ(run.exitCode, 0);
    // The entry is added to the dictionary, not written over it.
    EXPECT_EQ(defaults.callArguments(), concatenated({trustCalls(FIREFOX), trustCalls(THUNDERBIRD)})) << existing;
  }
}

TEST(MozillaTrustScript, SetsThePolicyOnlyForTheProgramsNamed) {
  qvp_test::TempRoot root;
  const qvp_test::RecordingTool defaults(root, DEFAULTS);
  EXPECT_EQ(runScript({"-l", "f"}).exitCode, 0);
  EXPECT_EQ(defaults.callArguments(), trustCalls(FIREFOX));
  qvp_test::TempRoot other;
  const qvp_test::RecordingTool otherDefaults(other, DEFAULTS);
  EXPECT_EQ(runScript({"-l", "t"}).exitCode, 0);
  EXPECT_EQ(otherDefaults.callArguments(), trustCalls(THUNDERBIRD));
}

TEST(MozillaTrustScript, RemovesThePolicyEntryAlone) {
  struct Case {
    const char* what;
    const char* certificates;  // what `defaults read` prints
    int readStatus;
    Calls afterRead;  // for the domain D, written as "D"
  };
  const Case cases[] = {
      {"only the entry", ONLY_OURS, 0, {{"delete", "D", "Certificates"}}},
      {"other entries", WITH_OTHERS, 0, {{"write", "D", "Certificates", OTHERS_LEFT}}},
      {"no dictionary", "", 1, {}},
      {"no entry", "{\n    Install =     (\n    );\n}\n", 0, {}},
  };
  for (const Case& test : cases) {
    qvp_test::TempRoot root;
    const qvp_test::RecordingTool defaults(root, DEFAULTS);
    defaults.answerLeading({"read"}, test.certificates, test.readStatus);
    EXPECT_EQ(runScript({"-u", "tf"}).exitCode, 0) << test.what;
    Calls expected;
    for (const std::string& domain : {FIREFOX, THUNDERBIRD}) {
      expected.push_back({"read", domain, "Certificates"});
      for (std::vector<std::string> call : test.afterRead) {
        call[1] = domain;
        expected.push_back(call);
      }
    }
    EXPECT_EQ(defaults.callArguments(), expected) << test.what;
  }
}

TEST(MozillaTrustScript, RefusesOtherArguments) {
  const std::vector<std::vector<std::string>> cases{{}, {"-l"}, {"-x", "tf"}, {"-l", "tz"}, {"-u", "tf", "more"}};
  for (const std::vector<std::string>& arguments : cases) {
    qvp_test::TempRoot root;
    const qvp_test::RecordingTool defaults(root, DEFAULTS);
    EXPECT_EQ(runScript(arguments).exitCode, 2) << arguments.size();
    EXPECT_TRUE(defaults.calls().empty());
  }
}

}  // namespace

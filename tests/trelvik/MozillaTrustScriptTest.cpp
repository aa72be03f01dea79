// The script that makes Firefox and Thunderbird trust the System keychain's
// authorities, run as the setup tool runs it, with `defaults` played.
#include <NetworkDlpTestInterface.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The calls that change something: the reads of what stands before are left out.
Calls writes(const Calls& calls) {
  Calls changes;
  for (const std::vector<std::string>& call : calls) {
    if (call.at(0) != "read") changes.push_back(call);
  }
  return changes;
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
    EXPECT_EQ(writes(defaults.callArguments()), concatenated({trustCalls(FIREFOX), trustCalls(THUNDERBIRD)}))
        << existing;
  }
}

TEST(MozillaTrustScript, SetsThePolicyOnlyForTheProgramsNamed) {
  qvp_test::TempRoot root;
  const qvp_test::RecordingTool defaults(root, DEFAULTS);
  EXPECT_EQ(runScript({"-l", "f"}).exitCode, 0);
  EXPECT_EQ(writes(defaults.callArguments()), trustCalls(FIREFOX));
  qvp_test::TempRoot other;
  const qvp_test::RecordingTool otherDefaults(other, DEFAULTS);
  EXPECT_EQ(runScript({"-l", "t"}).exitCode, 0);
  EXPECT_EQ(writes(otherDefaults.callArguments()), trustCalls(THUNDERBIRD));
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

// What an administrator set before the agent came is there again after it left:
// each program's EnterprisePoliciesEnabled and ImportEnterpriseRoots, as they
// were (absent, 1 or 0), through re-activations that set the policy again.
// Other Certificates entries stay throughout.
TEST(MozillaTrustScript, TakingThePolicyBackRestoresWhatEachProgramHeldBefore) {
  // What EnterprisePoliciesEnabled and ImportEnterpriseRoots held: nothing, 1
  // or 0 each, and one of each.
  const struct {
    const char* enabled;
    const char* roots;
  } before[] = {{"absent", "absent"}, {"1", "1"}, {"0", "0"}, {"1", "0"}};
  const char RECORD[] = "/etc/qvp/rizeze/mozilla_policy_before";
  for (const auto& state : before) {
    const char* const enabled = state.enabled;
    const char* const roots = state.roots;
    {
      SCOPED_TRACE(std::string("EnterprisePoliciesEnabled ") + enabled + ", ImportEnterpriseRoots " + roots);
      qvp_test::TempRoot root;
      const qvp_platform::PreferencesStandIn preferences;
      ASSERT_TRUE(preferences.installed());
      qvp_test::makeDirectories(root.path("/etc/qvp/rizeze"));
      const auto defaults = [&](const std::vector<std::string>& arguments) {
        ASSERT_EQ(qvp_test::runToEnd(root.path(DEFAULTS), arguments).exitCode, 0);
      };
      // Firefox as the administrator left it, beside another entry of theirs;
      // Thunderbird untouched.
      defaults({"write", root.path(FIREFOX), "Certificates", "-dict-add", "Company", "-bool", "true"});
      if (std::string(enabled) != "absent") {
        defaults({"write", root.path(FIREFOX), "EnterprisePoliciesEnabled", "-bool", enabled});
      }
      if (std::string(roots) != "absent") {
        defaults({"write", root.path(FIREFOX), "Certificates", "-dict-add", "ImportEnterpriseRoots", "-bool", roots});
      }
      const std::string firefoxEnabled = preferences.read(FIREFOX, "EnterprisePoliciesEnabled");
      const std::string firefoxCertificates = preferences.read(FIREFOX, "Certificates");

      ASSERT_EQ(runScript({"-l", "tf"}).exitCode, 0);
      struct stat status;
      ASSERT_EQ(stat(root.path(RECORD).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, 0600u) << "root's alone";
      EXPECT_EQ(runScript({"-l", "tf"}).exitCode, 0) << "a re-activation";
      for (const std::string& domain : {FIREFOX, THUNDERBIRD}) {
        EXPECT_EQ(preferences.read(domain, "EnterprisePoliciesEnabled"), "1\n") << domain;
        EXPECT_NE(preferences.read(domain, "Certificates").find("    ImportEnterpriseRoots = 1;\n"), std::string::npos)
            << domain;
      }

      ASSERT_EQ(runScript({"-u", "tf"}).exitCode, 0);
      EXPECT_EQ(preferences.read(FIREFOX, "EnterprisePoliciesEnabled"), firefoxEnabled);
      EXPECT_EQ(preferences.read(FIREFOX, "Certificates"), firefoxCertificates);
      EXPECT_EQ(preferences.read(THUNDERBIRD, "EnterprisePoliciesEnabled"), "");
      EXPECT_EQ(preferences.read(THUNDERBIRD, "Certificates"), "");
      EXPECT_FALSE(root.exists(RECORD)) << "the record goes with what it restored";
    }
  }
}

// A program whose restore fails keeps what it held before in the record, and
// the script fails, so that its caller tries again; the other program is put
// back and its lines go. The next run puts the failed one back too: the
// administrator's value is never lost, whatever failed in between.
TEST(MozillaTrustScript, AFailedRestoreKeepsItsRecordAndFailsUntilItIsDone) {
  const char RECORD[] = "/etc/qvp/rizeze/mozilla_policy_before";
  qvp_test::TempRoot root;
  const qvp_platform::PreferencesStandIn preferences;
  ASSERT_TRUE(preferences.installed());
  qvp_test::makeDirectories(root.path("/etc/qvp/rizeze"));
  // The administrator's Firefox trusts only its own roots.
  ASSERT_EQ(qvp_test::runToEnd(root.path(DEFAULTS), {"write", root.path(FIREFOX), "Certificates", "-dict-add",
                                                      "ImportEnterpriseRoots", "-bool", "false"})
                .exitCode,
            0);
  const std::string firefoxCertificates = preferences.read(FIREFOX, "Certificates");
  ASSERT_EQ(runScript({"-l", "tf"}).exitCode, 0);
  ASSERT_TRUE(root.exists(RECORD));

  preferences.refuseChanges(FIREFOX, true);
  EXPECT_NE(runScript({"-u", "tf"}).exitCode, 0) << "a restore that failed is no success";
  EXPECT_NE(preferences.read(FIREFOX, "Certificates"), firefoxCertificates);
  EXPECT_EQ(preferences.read(THUNDERBIRD, "Certificates"), "") << "the other program is put back";
  ASSERT_TRUE(root.exists(RECORD)) << "what Firefox held is still known";
  const std::string kept = root.readFile(RECORD);
  EXPECT_NE(kept.find("f ImportEnterpriseRoots 0\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("t "), std::string::npos) << kept;

  // Failing again changes nothing of it.
  EXPECT_NE(runScript({"-u", "tf"}).exitCode, 0);
  EXPECT_EQ(root.readFile(RECORD), kept);

  preferences.refuseChanges(FIREFOX, false);
  EXPECT_EQ(runScript({"-u", "tf"}).exitCode, 0);
  EXPECT_EQ(preferences.read(FIREFOX, "Certificates"), firefoxCertificates);
  EXPECT_EQ(preferences.read(FIREFOX, "EnterprisePoliciesEnabled"), "");
  EXPECT_FALSE(root.exists(RECORD));
}

// Putting back what is already back succeeds: a run that restored part of a
// program before it failed is run again from its record.
TEST(MozillaTrustScript, RestoringWhatIsAlreadyBackSucceeds) {
  const char RECORD[] = "/etc/qvp/rizeze/mozilla_policy_before";
  qvp_test::TempRoot root;
  const qvp_platform::PreferencesStandIn preferences;
  ASSERT_TRUE(preferences.installed());
  root.writeFile(RECORD, "f EnterprisePoliciesEnabled absent\nf ImportEnterpriseRoots absent\n", 0600);
  EXPECT_EQ(runScript({"-u", "f"}).exitCode, 0);
  EXPECT_FALSE(root.exists(RECORD));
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

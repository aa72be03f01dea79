#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RecordingTool.h"
#include "support/TempRoot.h"
#include "trelvik/TrelvikTestSupport.h"
#include "trelvik/TrustInstallation.h"

namespace {

using trelvik_test::AUTHORITY;
using trelvik_test::CERT_PATH;
using trelvik_test::KEY_PATH;
using trelvik_test::KEYCHAIN;
using trelvik_test::RULES_PATH;
using Calls = std::vector<std::vector<std::string>>;

const char TWO_HASHES[] =
    "SHA-256 hash: 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\n"
    "SHA-1 hash: 2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED\n"
    "keychain: \"/Library/Keychains/System.keychain\"\n"
    "SHA-1 hash: 7C4A8D09CA3762AF61E59520943DC26494F8941B\n";

rizeze::RizezeInstallContext contextFor(bool routingOnly) {
  return rizeze::RizezeInstallContext(true, false, routingOnly, AUTHORITY, "/etc/qvp/rizeze/");
}

TEST(CertificateHashes, AreTheRestOfEveryHashLine) {
  struct Case {
    const char* output;
    std::vector<std::string> hashes;
  };
  const Case cases[] = {
      {"", {}},
      {TWO_HASHES, {"2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED", "7C4A8D09CA3762AF61E59520943DC26494F8941B"}},
      {"SHA-1 hash: \nSHA-1 hash: A", {"A"}},
      {"SHA-1 hash: AB\r\n", {"AB\r"}},
      {" SHA-1 hash: AB\nsha-1 hash: CD\n", {}},
      {"SHA-1 hash: x y z", {"x y z"}},
  };
  for (const Case& test : cases)
    EXPECT_EQ(rizeze::detail::parseCertificateHashes(test.output), test.hashes) << test.output;
}

TEST(Trust, IsAddedForANewAuthority) {
  qvp_test::TempRoot root;
  const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
  rizeze::RizezeInstallContext context(false, true, false, AUTHORITY, "/etc/qvp/rizeze/");
  EXPECT_EQ(rizeze::installTrust(context, true), rizeze::TrustOutcome::ADDED);
  EXPECT_FALSE(context.failed);
  EXPECT_EQ(security.callArguments(),
            (Calls{{"add-trusted-cert", "-d", "-r", "trustRoot", "-k", KEYCHAIN, CERT_PATH}}));
}

TEST(Trust, IsNotAddedAgainForAReusedAuthorityTheKeychainHolds) {
  qvp_test::TempRoot root;
  const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
  rizeze::RizezeInstallContext context(false, true, false, AUTHORITY, "/etc/qvp/rizeze/");
  EXPECT_EQ(rizeze::installTrust(context, false), rizeze::TrustOutcome::ALREADY_TRUSTED);
  EXPECT_FALSE(context.failed);
  EXPECT_EQ(security.callArguments(), (Calls{{"find-certificate", "-c", AUTHORITY, KEYCHAIN}}));
}

TEST(Trust, IsAddedForAReusedAuthorityTheKeychainLacks) {
  qvp_test::TempRoot root;
  const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
  security.answerLeading({"find-certificate", "-c"}, "", 44);
  rizeze::RizezeInstallContext context(false, true, false, AUTHORITY, "/etc/qvp/rizeze/");
  EXPECT_EQ(rizeze::installTrust(context, false), rizeze::TrustOutcome::ADDED);
  EXPECT_FALSE(context.failed);
  EXPECT_EQ(security.callArguments(),
            (Calls{{"find-certificate", "-c", AUTHORITY, KEYCHAIN},
                   {"add-trusted-cert", "-d", "-r", "trustRoot", "-k", KEYCHAIN, CERT_PATH}}));
}

TEST(Trust, FailsWhenTheKeychainRefusesIt) {
  qvp_test::TempRoot root;
  const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
  security.answerLeading({"add-trusted-cert"}, "SecTrustSettingsSetTrustSettings: denied", 1);
  rizeze::RizezeInstallContext context(false, true, false, AUTHORITY, "/etc/qvp/rizeze/");
  context.step = "trust";
  EXPECT_EQ(rizeze::installTrust(context, true), rizeze::TrustOutcome::REFUSED);
  EXPECT_TRUE(context.failed);
  EXPECT_EQ(context.failure.step, "trust");
  EXPECT_EQ(context.failure.reason,
            "the System keychain refused to trust the certificate authority (security exited with status 1)");
}

TEST(Trust, OwnAuthorityIsTakenOutByItsHashAlone) {
  for (const std::string hash : {"2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED", ""}) {
    qvp_test::TempRoot root;
    const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
    rizeze::RizezeInstallContext context(false, true, false, AUTHORITY, "/etc/qvp/rizeze/");
    rizeze::removeOwnAuthorityFromKeychain(context, hash);
    Calls expected;
    if (!hash.empty()) expected.push_back({"delete-certificate", "-c", AUTHORITY, "-Z", hash, KEYCHAIN});
    expected.push_back({"remove-trusted-cert", "-d", CERT_PATH});
    EXPECT_EQ(security.callArguments(), expected) << hash;
  }
}

TEST(Uninstall, RemovesTheAuthorityByItsFirstHash) {
  qvp_test::TempRoot root;
  trelvik_test::placeInstalledFiles(root);
  const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
  const qvp_test::RecordingTool pfctl(root, trelvik_test::PFCTL);
  security.answerLeading({"find-certificate", "-a"}, TWO_HASHES);
  rizeze::RizezeInstallContext context = contextFor(false);
  EXPECT_TRUE(rizeze::rizeze_uninstall(context));
  EXPECT_EQ(pfctl.callArguments(), (Calls{{"-a", trelvik_test::ANCHOR, "-F", "all"}, {"-X", trelvik_test::OLD_TOKEN}}));
  EXPECT_EQ(security.callArguments(),
            (Calls{{"find-certificate", "-a", "-Z", "-c", AUTHORITY, KEYCHAIN},
                   {"delete-certificate", "-c", AUTHORITY, "-Z", "2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED", KEYCHAIN},
                   {"remove-trusted-cert", "-d", CERT_PATH}}));
  EXPECT_FALSE(root.exists(CERT_PATH));
  EXPECT_FALSE(root.exists(KEY_PATH));
  EXPECT_FALSE(root.exists(RULES_PATH));
  EXPECT_FALSE(root.exists(trelvik_test::TOKEN_PATH));
}

TEST(Uninstall, DeletesByNameWhenNoHashIsListed) {
  struct Case {
    const char* what;
    const char* listing;
    int status;
  };
  const Case cases[] = {{"no hash line", "keychain: x\n", 0}, {"listing failed", TWO_HASHES, 44}};
  for (const Case& test : cases) {
    qvp_test::TempRoot root;
    const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
    const qvp_test::RecordingTool pfctl(root, trelvik_test::PFCTL);
    security.answerLeading({"find-certificate", "-a"}, test.listing, test.status);
    rizeze::RizezeInstallContext context = contextFor(false);
    EXPECT_TRUE(rizeze::rizeze_uninstall(context)) << test.what;
    EXPECT_EQ(security.callArguments(), (Calls{{"find-certificate", "-a", "-Z", "-c", AUTHORITY, KEYCHAIN},
                                               {"delete-certificate", "-c", AUTHORITY, KEYCHAIN},
                                               {"remove-trusted-cert", "-d", CERT_PATH}}))
        << test.what;
  }
}

// Every step is done whatever failed before it, and the uninstall fails when
// any did: a flush that fails leaves the anchor's rules loaded, and a keychain
// that refuses leaves the trust in place.
TEST(Uninstall, DoesEveryStepAndFailsWhenAnyFailed) {
  qvp_test::TempRoot root;
  trelvik_test::placeInstalledFiles(root);
  const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
  const qvp_test::RecordingTool pfctl(root, trelvik_test::PFCTL);
  pfctl.answerLeading({"-a"}, "", 1);
  security.answerLeading({}, "", 1);
  rizeze::RizezeInstallContext context = contextFor(false);
  EXPECT_FALSE(rizeze::rizeze_uninstall(context));
  EXPECT_TRUE(context.failed);
  EXPECT_EQ(context.failure.reason, "pfctl could not flush the anchor (exited with status 1)");
  EXPECT_EQ(pfctl.callArguments(),
            (Calls{{"-a", trelvik_test::ANCHOR, "-F", "all"}, {"-X", trelvik_test::OLD_TOKEN}}));
  EXPECT_EQ(security.calls().size(), 3u);
  EXPECT_FALSE(root.exists(RULES_PATH));
}

TEST(Uninstall, RoutingOnlyLeavesTheAuthorityAndReportsTheReset) {
  for (const int flushStatus : {0, 1}) {
    qvp_test::TempRoot root;
    trelvik_test::placeInstalledFiles(root);
    const qvp_test::RecordingTool security(root, trelvik_test::SECURITY);
    const qvp_test::RecordingTool pfctl(root, trelvik_test::PFCTL);
    pfctl.answerLeading({"-a", trelvik_test::ANCHOR, "-F", "all"}, "", flushStatus);
    rizeze::RizezeInstallContext context = contextFor(true);
    EXPECT_EQ(rizeze::rizeze_uninstall(context), flushStatus == 0);
    EXPECT_TRUE(security.calls().empty());
    EXPECT_TRUE(root.exists(CERT_PATH));
    EXPECT_TRUE(root.exists(KEY_PATH));
    EXPECT_FALSE(root.exists(RULES_PATH));
  }
}

// Rules are loaded only through `pfctl`: where it is not (a private root, as a
// developer's run has) none of the agent's can be loaded and a reset has
// nothing to do, which is no failure.
TEST(Uninstall, WithoutThePacketFilterToolTheResetHasNothingToDo) {
  qvp_test::TempRoot root;
  root.enableLog();
  trelvik_test::placeInstalledFiles(root);
  rizeze::RizezeInstallContext context = contextFor(true);
  EXPECT_TRUE(rizeze::rizeze_uninstall(context));
  EXPECT_FALSE(context.failed);
  EXPECT_FALSE(root.exists(trelvik_test::TOKEN_PATH));
  EXPECT_NE(root.logText().find("INFO   There is no '" + root.path(trelvik_test::PFCTL) +
                                "': no rules of the agent's can be loaded, none are reset"),
            std::string::npos)
      << root.logText();
}

}  // namespace

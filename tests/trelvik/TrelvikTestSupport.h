#pragma once
// What the setup tool's tests share: the openssl command as the oracle, file
// modes and owners, and the tool run as a program with its outside tools played.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingTool.h"
#include "support/TempRoot.h"

namespace trelvik_test {

const char OPENSSL[] = "/usr/bin/openssl";
const char SECURITY[] = "/usr/bin/security";
const char PFCTL[] = "/sbin/pfctl";
const char KEYCHAIN[] = "/Library/Keychains/System.keychain";
const char CERT_PATH[] = "/etc/qvp/rizeze/cert.pem";
const char KEY_PATH[] = "/etc/qvp/rizeze/key.pem";
const char RULES_PATH[] = "/etc/qvp/rizeze/pf_rules.config";
const char TOKEN_PATH[] = "/etc/qvp/rizeze/pf_token";
// The proxy's settings, which the daemon's engine writes into the same folder.
const char SETTINGS_PATH[] = "/etc/qvp/rizeze/rizeze_settings.json";
const char ANCHOR[] = "com.apple/com.varnholt.qvp.rizeze";
// The token the played pfctl gives for an enable, and one an earlier load kept.
const char NEW_TOKEN[] = "7212345678901234567";
const char OLD_TOKEN[] = "4411";
const char AUTHORITY[] = "Drelvane RizEZE";
// What `security remove-trusted-cert` says when there is no trust setting to remove.
const char NO_TRUST_SETTING[] =
    "SecTrustSettingsRemoveTrustSettings: The specified item could not be found in the keychain.\n";
// Where a test places its copy of the program, and the script it runs beside it.
const char PROGRAM_PATH[] = "/app/trelvik";
const char SCRIPT_PATH[] = "/app/rizeze_scripts/script_firefox_thunderbird.sh";

inline qvp_test::RunResult openssl(const std::vector<std::string>& arguments) {
  return qvp_test::runToEnd(OPENSSL, arguments, 60000);
}

inline mode_t modeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

inline uid_t ownerOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

// Stand-ins for what an install leaves: the authority's two files, the rules
// and the token of the reference on the packet filter.
inline void placeInstalledFiles(const qvp_test::TempRoot& root) {
  root.writeFile(CERT_PATH, "cert");
  root.writeFile(KEY_PATH, "key", 0600);
  root.writeFile(RULES_PATH, "rules");
  root.writeFile(TOKEN_PATH, std::string(OLD_TOKEN) + "\n", 0600);
}

// pfctl enables by reference as macOS's does: the token on standard error.
inline void answerEnableWithToken(const qvp_test::RecordingTool& pfctl) {
  pfctl.answerLeading({"-E"}, "", 0, "No ALTQ support in kernel\npf enabled\nToken : " + std::string(NEW_TOKEN) + "\n");
}

// Whether `argument` is a cluster of one-letter options ("-ef") holding `letter`.
inline bool hasOption(const std::string& argument, char letter) {
  return argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
         argument.find(letter, 1) != std::string::npos;
}

// The packet filter is shared: every flush and load names the agent's anchor,
// and no call switches the filter on or off for everyone ("-e", "-d").
inline void expectOnlyOwnAnchorTouched(const std::vector<std::vector<std::string>>& calls, const std::string& what) {
  for (const std::vector<std::string>& call : calls) {
    bool anchored = false;
    for (size_t index = 0; index + 1 < call.size(); ++index) {
      anchored = anchored || (call[index] == "-a" && call[index + 1] == ANCHOR);
    }
    for (const std::string& argument : call) {
      EXPECT_FALSE(hasOption(argument, 'd') || hasOption(argument, 'e')) << what << ": " << argument;
      if (hasOption(argument, 'F') || hasOption(argument, 'f')) {
        EXPECT_TRUE(anchored) << what << ": " << argument;
      }
    }
  }
}

// A running link `name` with the IPv4 address `address` and nothing else: the
// link-local IPv6 addresses that the kernel gives both ends are taken away, so
// the peer has no address and `name` is listed for its IPv4 address first.
inline bool addNetworkLink(const std::string& name, const std::string& peer, const std::string& address) {
  return qvp_test::addRunningLink(name, peer, address) && qvp_test::runIp({"-6", "addr", "flush", "dev", name}) == 0 &&
         qvp_test::runIp({"-6", "addr", "flush", "dev", peer}) == 0;
}

// The tool's outside world below `root`: `security`, `pfctl` and the Mozilla
// script are recording tools, and a copy of the program lies beside the script,
// so it finds and runs that one.
struct PlayedSystem {
  explicit PlayedSystem(const qvp_test::TempRoot& root)
      : root(root), security(root, SECURITY), pfctl(root, PFCTL), script(root, SCRIPT_PATH) {
    answerEnableWithToken(pfctl);
    // A link to the built program where the file system allows one: the copy
    // is large and every test makes one.
    std::error_code error;
    std::filesystem::create_hard_link(TRELVIK_BINARY, root.path(PROGRAM_PATH), error);
    if (error) {
      std::filesystem::copy_file(TRELVIK_BINARY, root.path(PROGRAM_PATH),
                                 std::filesystem::copy_options::overwrite_existing);
      chmod(root.path(PROGRAM_PATH).c_str(), 0755);
    }
  }

  qvp_test::RunResult run(const std::vector<std::string>& arguments) const {
    return qvp_test::runToEnd(root.path(PROGRAM_PATH), arguments, 30000);
  }

  // Every tool's calls, in order.
  std::vector<std::string> allCalls() const { return qvp_test::RecordingTool::allCalls(root); }

  const qvp_test::TempRoot& root;
  qvp_test::RecordingTool security;
  qvp_test::RecordingTool pfctl;
  qvp_test::RecordingTool script;
};

}  // namespace trelvik_test

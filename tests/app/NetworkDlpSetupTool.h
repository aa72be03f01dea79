#pragma once
// The setup tool itself in the program folder of NetworkDlpPrograms, in place of
// the recording one, with the system it works on played below the test's root:
// the packet filter and the preferences by the platform's stand-ins, which keep
// their state, the keychain by a recording `security`, and the Mozilla script
// shipped with the tool beside it. For a test in a private network namespace
// with a link up, as the tool loads rules only for an interface that is.

#include <NetworkDlpTestInterface.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/NetworkDlpPrograms.h"
#include "support/MozillaTrust.h"
#include "support/RecordingTool.h"
#include "support/TempRoot.h"

namespace qvp_test {

inline constexpr char RIZEZE_ANCHOR[] = "com.apple/com.varnholt.qvp.rizeze";

struct NetworkDlpSetupTool {
  NetworkDlpSetupTool(const TempRoot& root, const NetworkDlpPrograms& programs)
      : security(root, "/usr/bin/security") {
    const std::string tool = programs.folder() + "trelvik";
    const std::string script = programs.folder() + "rizeze_scripts/script_firefox_thunderbird.sh";
    makeDirectories(programs.folder() + "rizeze_scripts");
    unlink(tool.c_str());
    std::filesystem::copy_file(TRELVIK_BINARY, tool);
    std::filesystem::copy_file(TRELVIK_TRUST_SCRIPT, script);
    ready = filter.installed() && preferences.installed() && chmod(tool.c_str(), 0755) == 0 &&
            chmod(script.c_str(), 0755) == 0;
  }

  // The rules the agent's anchor holds now; empty when none.
  std::string anchorRules() const { return filter.anchorRules(RIZEZE_ANCHOR); }

  // Whether Firefox and Thunderbird both carry the policy that makes them trust
  // the System keychain, where the authority is.
  bool browsersTrustTheSystemKeychain() const { return mozillaProgramsTrustTheSystemKeychain(preferences); }

  qvp_platform::PacketFilterStandIn filter;
  qvp_platform::PreferencesStandIn preferences;
  RecordingTool security;
  bool ready = false;
};

}  // namespace qvp_test

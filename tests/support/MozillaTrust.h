#pragma once
// What the setup tool's Mozilla script leaves in the preferences, as the
// platform's `defaults` stand-in keeps them.

#include <NetworkDlpTestInterface.h>

#include <string>

namespace qvp_test {

// Whether Firefox and Thunderbird both carry the policy that makes them trust
// the System keychain, where the agent's authority is.
inline bool mozillaProgramsTrustTheSystemKeychain(const qvp_platform::PreferencesStandIn& preferences) {
  for (const char* domain :
       {"/Library/Preferences/org.mozilla.firefox", "/Library/Preferences/org.mozilla.thunderbird"}) {
    if (preferences.read(domain, "EnterprisePoliciesEnabled") != "1\n" ||
        preferences.read(domain, "Certificates").find("    ImportEnterpriseRoots = 1;\n") == std::string::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace qvp_test

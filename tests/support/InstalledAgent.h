#pragma once
// The agent's installed files laid out under a private root, as an installation
// leaves them: the daemon's installation check then finds nothing missing, and
// its stop does not pause to deliver an integrity event.

#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace qvp_test {

const char INSTALLED_LAUNCH_DAEMON[] = "/Library/LaunchDaemons/com.varnholt.qvpclient.launchdaemon.plist";
const char INSTALLED_NOTIFIER_AGENT[] = "/Library/LaunchAgents/com.varnholt.qvp.notifier.plist";
const char INSTALLED_DEVICE_CONTROLLER[] = "/Library/Extensions/QVPDeviceController.kext";
const char INSTALLED_USB_HELPER[] = "/Library/Extensions/QVPUsbHelper.kext";
const char INSTALLED_KAUTH[] = "/Library/Extensions/qvpkauth.kext";

// The program under both names it is installed as (a plain program or the
// service application bundle), so that either kind of daemon finds itself.
inline void installAgentFiles(const TempRoot& root) {
  root.writeFile("/Library/Varnholt/Drelvane/QvpClient", "program", 0755);
  makeDirectories(root.path("/Library/Varnholt/Drelvane/DrelvaneClient.app/Contents"));
  root.writeFile(INSTALLED_LAUNCH_DAEMON, "<plist/>");
  root.writeFile(INSTALLED_NOTIFIER_AGENT, "<plist/>");
  for (const char* bundle : {INSTALLED_DEVICE_CONTROLLER, INSTALLED_USB_HELPER, INSTALLED_KAUTH}) {
    makeDirectories(root.path(bundle) + "/Contents");
  }
}

// The installed files with the system's kextload played by a script that loads
// nothing, so that a daemon started on them loads its kernel extensions quietly.
inline void installAgent(const TempRoot& root) {
  installAgentFiles(root);
  root.writeFile("/sbin/kextload", "#!/bin/sh\nexit 0\n", 0755);
}

}  // namespace qvp_test

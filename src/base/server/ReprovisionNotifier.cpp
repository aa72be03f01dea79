#include "src/base/server/ReprovisionNotifier.h"

#include "src/base/ipc/IpcServer.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/OptionsStore.h"

namespace qvp {

void ReprovisionNotifierWithContentAwarePolicy(const cf::ScannerConfig& config, OptionsStore& options) {
  const bool clipboard = config.shouldScanClipboard();
  options.setOptionInt("clipboardMonitoring", clipboard ? 1 : 0, false);
  // The print-screen state reaches the file-authorization extension with the
  // rights, not the notifier.
  options.setOptionInt("printScreenMonitoring", config.getPrintScreenPolicy(nullptr, nullptr) ? 1 : 0, false);
  // Told once both settings are in place.
  sendNotifierRequest(clipboard ? "clipboardMonitoring:1" : "clipboardMonitoring:0");
}

}  // namespace qvp

#include "src/dlp/cap/ScannerConfig.h"

#include <unistd.h>

#include "src/util/Logger.h"

namespace cf {

bool ScannerConfig::loadConfig(const char* path, bool flag, ProcessMonitor* monitor) {
  (void)flag;
  (void)monitor;
  lastPath_ = path ? path : "";
  if (access(lastPath_.c_str(), F_OK) == 0) {
    QLOG_WARN("Content policies in %s not loaded: no policy loader", lastPath_.c_str());
  }
  return false;
}

bool ScannerConfig::reload() {
  if (lastPath_.empty()) {
    QLOG_ERROR("reload called, but no policy was ever loaded!");
    return false;
  }
  return loadConfig(lastPath_.c_str(), false, nullptr);
}

}  // namespace cf

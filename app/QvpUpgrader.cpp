#include "app/QvpUpgrader.h"

#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

namespace {
const char ARCHIVE_NAME[] = "QVPClientMac105.tar";
}

QvpUpgrader::QvpUpgrader(const std::string& path, OptionsStore& options) {
  std::string server;
  std::string port;
  options.getOptionString("ws_server", server, "");
  options.getOptionString("ws_port", port, "443");
  downloadUrl_ = "https://" + server + ":" + port;
  if (path.empty() || path[0] != '/') downloadUrl_ += '/';
  downloadUrl_ += path;
  if (path.empty() || path.back() != '/') downloadUrl_ += '/';
  downloadUrl_ += ARCHIVE_NAME;
}

bool QvpUpgrader::startUpgrade() { return downloadPackage() && unpackAndRun(); }

bool QvpUpgrader::downloadPackage() {
  QLOG_WARN("Self-upgrade is not available in this build; %s is not downloaded", downloadUrl_.c_str());
  return false;
}

bool QvpUpgrader::unpackAndRun() {
  QLOG_WARN("Self-upgrade is not available in this build; nothing is installed");
  return false;
}

}  // namespace qvp

#include "app/RizezePendingRemoval.h"

#include <unistd.h>

#include <cerrno>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SafeOpen.h"

namespace qvp {

namespace {

const char RECORD_FOLDER[] = "/private/etc/qvp/";
const char RECORD_NAME[] = "rizeze_removal";
const mode_t RECORD_MODE = 0600;
const mode_t FOLDER_MODE = 0755;
// One argument and a line feed.
const size_t RECORD_LIMIT = 64;

const char RESET_ARGUMENT[] = "--reset-pf";
const char UNINSTALL_ARGUMENT[] = "--uninstall";
const char REDIRECTION_ARGUMENT[] = "--provision-pf";

const char REDIRECTION_LEFT[] =
    "Network DLP|The redirection to the proxy could not be removed: web and mail connections may fail until it is; "
    "it is tried again";
const char INSTALLATION_LEFT[] =
    "Network DLP|What network DLP installed (redirection, certificate authority, its trust, Mozilla policy) could "
    "not all be removed: it is tried again";

void removeRecord() {
  const std::string path = pendingRemovalRecordPath();
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    QLOG_ERROR("cannot remove the network-DLP removal record '%s', errno: %d", path.c_str(), errno);
  }
}

}  // namespace

std::string pendingRemovalRecordPath() { return platformPath(RECORD_FOLDER) + RECORD_NAME; }

void PendingRemoval::recordLocked() const {
  if (!redirection_ && !installation_) {
    removeRecord();
    return;
  }
  const std::string text = std::string(installation_ ? UNINSTALL_ARGUMENT : RESET_ARGUMENT) + "\n";
  file_util::createDirectory(platformPath(RECORD_FOLDER), 0, FOLDER_MODE);
  if (!file_util::writeFileReplacing(pendingRemovalRecordPath(), text, RECORD_MODE)) {
    QLOG_ERROR("cannot keep the network-DLP removal left to do in '%s', errno: %d: only this run tries it again",
               pendingRemovalRecordPath().c_str(), errno);
  }
}

void PendingRemoval::failed(const std::string& argument, const Report& report) {
  const bool installation = argument == UNINSTALL_ARGUMENT;
  bool tell;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!redirection_ && !installation_) tries_ = 0;
    redirection_ = true;
    installation_ = installation_ || installation;
    bool& told = installation ? installationTold_ : redirectionTold_;
    tell = !told;
    told = true;
    recordLocked();
  }
  if (!tell) return;
  if (installation) {
    QLOG_ERROR("what network DLP installed could not all be removed ('%s' failed): it is tried again until it is, "
               "and at the next start",
               argument.c_str());
    report(INSTALLATION_LEFT);
  } else {
    QLOG_ERROR("the network-DLP redirection could not be removed ('%s' failed): web and mail connections may fail "
               "until it is; it is tried again until it is, and at the next start",
               argument.c_str());
    report(REDIRECTION_LEFT);
  }
}

void PendingRemoval::mayBeLeft() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (redirection_) return;
  if (!installation_) tries_ = 0;
  redirection_ = true;
  recordLocked();
}

bool PendingRemoval::done(const std::string& argument) {
  std::lock_guard<std::mutex> guard(mutex_);
  const bool wasPending = redirection_ || installation_;
  if (argument == UNINSTALL_ARGUMENT) {
    redirection_ = false;
    installation_ = false;
  } else if (argument == RESET_ARGUMENT || argument == REDIRECTION_ARGUMENT) {
    // A reset alone leaves an installation to remove, which removes the
    // redirection it loads again as well.
    redirection_ = installation_;
  }
  const bool nothingLeft = !redirection_ && !installation_;
  if (nothingLeft) {
    redirectionTold_ = false;
    installationTold_ = false;
    tries_ = 0;
  }
  if (!wasPending) return false;
  recordLocked();
  if (nothingLeft) QLOG_INFO("what network DLP left installed is removed");
  return nothingLeft;
}

void PendingRemoval::keepInstallation() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!installation_) return;
  installation_ = false;
  installationTold_ = false;
  recordLocked();
}

bool PendingRemoval::pending() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return redirection_ || installation_;
}

bool PendingRemoval::redirectionLeft() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return redirection_;
}

std::string PendingRemoval::argument() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (installation_) return UNINSTALL_ARGUMENT;
  return redirection_ ? RESET_ARGUMENT : "";
}

int PendingRemoval::tries() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return tries_;
}

void PendingRemoval::countTry() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++tries_;
}

std::string PendingRemoval::adoptRecord() {
  const std::string path = pendingRemovalRecordPath();
  if (access(path.c_str(), F_OK) != 0) return std::string();
  std::string text;
  const bool read = file_util::readRegularFile(path, RECORD_LIMIT, text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard<std::mutex> guard(mutex_);
  if (!read || (text != RESET_ARGUMENT && text != UNINSTALL_ARGUMENT)) {
    // Whatever it held, the start's reset removes the redirection; an
    // installation it may have named is told if its removal is asked again.
    QLOG_ERROR("the network-DLP removal record '%s' cannot be read: removed", path.c_str());
    removeRecord();
    return std::string();
  }
  redirection_ = true;
  installation_ = installation_ || text == UNINSTALL_ARGUMENT;
  return installation_ ? UNINSTALL_ARGUMENT : RESET_ARGUMENT;
}

void PendingRemoval::forget() {
  std::lock_guard<std::mutex> guard(mutex_);
  redirection_ = false;
  installation_ = false;
  redirectionTold_ = false;
  installationTold_ = false;
  tries_ = 0;
}

}  // namespace qvp

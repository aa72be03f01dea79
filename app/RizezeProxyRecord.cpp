#include "app/RizezeProxyRecord.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/Process.h"
#include "src/util/SafeOpen.h"

namespace qvp {

namespace {

const char RECORD_FOLDER[] = "/private/etc/qvp/";
const char RECORD_NAME[] = "rizeze_proxy";
const mode_t RECORD_MODE = 0600;
const mode_t FOLDER_MODE = 0755;
// "pid seconds microseconds\n" fits in far less.
const size_t RECORD_LIMIT = 128;

}  // namespace

std::string proxyRecordPath() { return platformPath(RECORD_FOLDER) + RECORD_NAME; }

bool recordProxy(pid_t pid) {
  timeval start{};
  if (!process::processStartTime(pid, start)) {
    QLOG_ERROR("cannot record the network-DLP proxy: no start time for pid %d", static_cast<int>(pid));
    return false;
  }
  char text[RECORD_LIMIT];
  snprintf(text, sizeof(text), "%d %" PRId64 " %" PRId64 "\n", static_cast<int>(pid),
           static_cast<int64_t>(start.tv_sec), static_cast<int64_t>(start.tv_usec));
  file_util::createDirectory(platformPath(RECORD_FOLDER), 0, FOLDER_MODE);
  if (!file_util::writeFileReplacing(proxyRecordPath(), text, RECORD_MODE)) {
    QLOG_ERROR("cannot record the network-DLP proxy in '%s', errno: %d", proxyRecordPath().c_str(), errno);
    return false;
  }
  return true;
}

bool readProxyRecord(ProxyRecord& record) {
  const std::string path = proxyRecordPath();
  if (access(path.c_str(), F_OK) != 0) return false;
  std::string text;
  int pid = 0;
  int64_t seconds = 0;
  int64_t microseconds = 0;
  if (!file_util::readRegularFile(path, RECORD_LIMIT, text) ||
      sscanf(text.c_str(), "%d %" SCNd64 " %" SCNd64, &pid, &seconds, &microseconds) != 3 || pid <= 1) {
    QLOG_ERROR("the network-DLP proxy record '%s' cannot be read: removed", path.c_str());
    removeProxyRecord();
    return false;
  }
  record.pid = static_cast<pid_t>(pid);
  record.start.tv_sec = static_cast<time_t>(seconds);
  record.start.tv_usec = static_cast<suseconds_t>(microseconds);
  return true;
}

void removeProxyRecord() {
  if (unlink(proxyRecordPath().c_str()) != 0 && errno != ENOENT) {
    QLOG_ERROR("cannot remove the network-DLP proxy record '%s', errno: %d", proxyRecordPath().c_str(), errno);
  }
}

bool recordedProxyRuns(const ProxyRecord& record) {
  timeval start{};
  bool ended = false;
  if (!process::processStartTime(record.pid, start, &ended) || ended) return false;
  return start.tv_sec == record.start.tv_sec && start.tv_usec == record.start.tv_usec;
}

void removeProxyRecordOf(pid_t pid) {
  ProxyRecord record;
  if (readProxyRecord(record) && record.pid == pid) removeProxyRecord();
}

}  // namespace qvp

#include "src/base/ipc/CommandsDispatcher.h"

#include <algorithm>

#include "src/base/ipc/NotifierCommands.h"
#include "src/base/ipc/NotifierQueries.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

// The length of the part of `text` that names its command: up to its second ':'.
size_t commandNameLength(const std::string& text) {
  const size_t first = text.find(':');
  if (first == std::string::npos) return text.size();
  const size_t second = text.find(':', first + 1);
  return second == std::string::npos ? text.size() : second;
}

}  // namespace

bool CommandsDispatcher::CommandComparator::operator()(const std::string& left, const std::string& right) const {
  const size_t leftLength = commandNameLength(left);
  const size_t rightLength = commandNameLength(right);
  const size_t common = std::min(leftLength, rightLength);
  for (size_t i = 0; i < common; ++i) {
    const signed char leftChar = static_cast<signed char>(left[i]);
    const signed char rightChar = static_cast<signed char>(right[i]);
    if (leftChar != rightChar) return leftChar < rightChar;
  }
  return leftLength < rightLength;
}

CommandsDispatcher::CommandsDispatcher(QvpContext* context) : context_(context) {
  commands_.emplace("PUT:OTP", &commands::putOtp);
  commands_.emplace("SET:PROXY:INFO", &commands::setProxyInfo);
  commands_.emplace("GET:LISTALL", &commands::getAllDevices);
  commands_.emplace("GET:SYSTEMINFO", &commands::getSystemInfo);
  commands_.emplace("PUT:NOTIFIER_START:1", &commands::putNotifierStarted);
  commands_.emplace("SET:NOTIFIER:SETTINGS", &commands::saveNotifierSettings);
  commands_.emplace("PUT:COPY_TV2", &commands::putCopyTV2);
}

bool CommandsDispatcher::execute(const std::string& command, std::string& reply) {
  const auto found = commands_.find(command);
  if (found == commands_.end()) {
    if (ipcRequestRefusalIsLogged()) QLOG_ERROR("Unknown command!");
    reply = "ERROR:not implemented";
    return false;
  }
  return found->second(command, reply, context_);
}

}  // namespace qvp

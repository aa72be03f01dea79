#include "src/base/ipc/NotifierCommands.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "com/ProxyInfo.h"
#include "src/base/events/Event.h"
#include "src/base/events/EventParameters.h"
#include "src/base/events/EventTypes.h"
#include "src/base/events/EventsLog.h"
#include "src/base/QvpContext.h"
#include "src/base/rights/RightsList.h"
#include "src/base/ipc/RizezeEventQueue.h"
#include "src/base/server/StateMachine.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/util/ConsoleUser.h"
#include "src/util/InstanceIds.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/StringExplode.h"
#include "src/util/StringUtils.h"

namespace qvp {
namespace commands {

namespace {

const char OTP_PREFIX[] = "PUT:OTP:";
const char PROXY_PREFIX[] = "SET:PROXY:INFO:";
// These two commands take their fields from a fixed place; a shorter command
// carries empty fields.
const size_t NOTIFIER_SETTINGS_FIELDS_AT = sizeof("SET:NOTIFIER:SETTINGS:") - 1;
const size_t COPY_TV2_FIELDS_AT = sizeof("PUT:COPY_TV2:") - 1;

const size_t OTP_MAX_FIELDS = 10;
const size_t OTP_MIN_FIELDS = 9;
const size_t OTP_CODE_FIELD = 0;
const size_t OTP_DEVICE_CODE_FIELD = 2;
const size_t OTP_JUSTIFICATION_FIELD = 9;

// The user's details, as settings and as parameters of the user-information event.
const char* const USER_DETAIL_KEYS[] = {"user.employeeId", "user.phone", "user.email", "user.team"};
const char* const COPY_TV2_FIELDS[] = {"type", "vendor id", "product id", "serial"};
const char* const PROXY_FIELDS[] = {"host", "port", "user", "password"};
const char* const OTP_FIELDS[] = {"code", "#2", "device code", "#4", "#5", "#6", "#7",
                                  "#8", "#9", "justification"};

// What one command may carry, checked before it acts: a request within the
// socket's cap must not become a settings file, a database row or a log line
// of that size. A value is at most this long, and a request has at most this
// many values.
constexpr size_t FIELD_LENGTH_LIMIT = 4096;
constexpr size_t FIELD_COUNT_LIMIT = 256;

// Whether every `separator`-separated field of `command` from `position` is
// within the bounds; a WARN line names the command and the first field over
// them (by `names`, else by its number). The command is read in place, not
// copied. With `lastTakesRest`, field `nameCount - 1` runs to the end.
bool fieldsWithinBounds(const char* commandName, const std::string& command, size_t position, char separator,
                        const char* const* names, size_t nameCount, bool lastTakesRest = false) {
  if (position >= command.size()) return true;
  size_t index = 0;
  while (position <= command.size()) {
    size_t end = command.find(separator, position);
    if (end == std::string::npos || (lastTakesRest && index + 1 == nameCount)) end = command.size();
    if (index >= FIELD_COUNT_LIMIT) {
      if (ipcRequestRefusalIsLogged()) QLOG_WARN("%s refused: more than %zu fields", commandName, FIELD_COUNT_LIMIT);
      return false;
    }
    if (end - position > FIELD_LENGTH_LIMIT) {
      const std::string name = index < nameCount ? names[index] : "#" + std::to_string(index + 1);
      if (ipcRequestRefusalIsLogged()) {
        QLOG_WARN("%s refused: field %s over %zu bytes (%zu bytes)", commandName, name.c_str(), FIELD_LENGTH_LIMIT,
                  end - position);
      }
      return false;
    }
    position = end + 1;
    ++index;
  }
  return true;
}

QvpContext& agentOf(void* context) { return *static_cast<QvpContext*>(context); }

// `text` up to its first CR, LF or NUL: a stored value is one line of the
// settings file.
std::string untilLineBreak(const std::string& text) {
  static const std::string LINE_BREAKS("\r\n\0", 3);
  return text.substr(0, text.find_first_of(LINE_BREAKS));
}

// The fields of `text` separated by `separator`, at most `maxFields`: a further
// separator and what follows it are dropped.
std::vector<std::string> splitFields(const std::string& text, char separator, size_t maxFields) {
  std::vector<std::string> fields = utility::stringExplode<char>(text, std::string(1, separator));
  if (fields.size() > maxFields) fields.resize(maxFields);
  return fields;
}

// The text of `command` from `position` on; empty when the command is shorter.
std::string fieldsFrom(const std::string& command, size_t position) {
  return command.size() > position ? command.substr(position) : std::string();
}

// The next ':'-separated field of `text` from `position`, which moves past it;
// empty once the text is used up.
std::string nextField(const std::string& text, size_t& position) {
  if (position > text.size()) return std::string();
  const size_t colon = text.find(':', position);
  const size_t end = colon == std::string::npos ? text.size() : colon;
  std::string field = text.substr(position, end - position);
  position = colon == std::string::npos ? text.size() + 1 : colon + 1;
  return field;
}

}  // namespace

bool putOtp(const std::string& command, std::string& reply, void* context) {
  reply.clear();
  if (!str::startsWith(command, OTP_PREFIX)) return false;
  if (!fieldsWithinBounds("PUT:OTP", command, strlen(OTP_PREFIX), ':', OTP_FIELDS, OTP_MAX_FIELDS)) {
    reply = "FAILED";
    return true;
  }
  std::vector<std::string> fields = splitFields(command.substr(strlen(OTP_PREFIX)), ':', OTP_MAX_FIELDS);
  if (fields.size() < OTP_MIN_FIELDS) return false;
  fields.resize(OTP_MAX_FIELDS);

  QvpContext& agent = agentOf(context);
  // A code may be bound to the user at the screen, whose SID the store reads
  // from the cache only. A user who logged in since the device checker's last
  // pass has none there yet: it is looked up now, outside the rights lock, so
  // that their right code is not refused and counted as a guess.
  unsigned consoleUid = 0;
  if (getConsoleUserName(nullptr, &consoleUid, nullptr) && InstanceIds::cachedConsoleUserSid(agent.options()).empty()) {
    std::string userSid;
    InstanceIds().getUserSid(agent.options(), userSid);
  }
  const std::string& deviceCode = fields[OTP_DEVICE_CODE_FIELD];
  const bool added = agent.rightsList().addOfflineTempPassword(
      fields[OTP_CODE_FIELD], fields[OTP_JUSTIFICATION_FIELD], deviceCode.empty() ? nullptr : deviceCode.c_str());
  if (!added) {
    reply = "FAILED";
    return true;
  }
  reply = "OK";
  // Verdicts given under the old rights are stale, and network DLP reloads its
  // policy with them.
  if (agent.scanCache() != nullptr) {
    agent.scanCache()->invalidate();
    if (agent.rizezeEventQueue()) {
      RizezeEventData event;
      event.type = RizezeEventData::LoadPolicyEvent;
      agent.rizezeEventQueue()->addEvent(event);
    }
  }
  return true;
}

bool setProxyInfo(const std::string& command, std::string& reply, void* context) {
  reply.clear();
  if (!str::startsWith(command, PROXY_PREFIX)) return false;
  if (!fieldsWithinBounds("SET:PROXY:INFO", command, strlen(PROXY_PREFIX), ':', PROXY_FIELDS, 4, true)) {
    reply = "FAILED";
    return true;
  }
  const std::string fields = command.substr(strlen(PROXY_PREFIX));
  size_t position = 0;
  const std::string host = untilLineBreak(nextField(fields, position));
  const std::string port = untilLineBreak(nextField(fields, position));
  const std::string user = untilLineBreak(nextField(fields, position));
  std::string password = fieldsFrom(fields, position);
  // A password with a ':' ends at the first line feed after that ':'.
  const size_t colon = password.find(':');
  if (colon != std::string::npos) {
    const size_t lineFeed = password.find('\n', colon);
    if (lineFeed != std::string::npos) password.erase(lineFeed);
  }

  OptionsStore& options = agentOf(context).options();
  std::string proxyInfo;
  if (!ProxyInfo::buildText(host, port, user, password, options, proxyInfo)) return false;
  options.setOptionString("proxy_info", proxyInfo.c_str(), false);
  QLOG_DEBUG("Set proxy from notifier: hostName: '%s',  port: '%s' , userProxy: '%s' proxy_info: '%s' ",
             host.c_str(), port.c_str(), user.c_str(), "***");
  reply = "OK";
  return true;
}

bool putNotifierStarted(const std::string& command, std::string& reply, void* context) {
  (void)command;
  agentOf(context).stateMachine().setEvents(0, StateMachine::WAKE_FULL_REPROVISIONING);
  reply = "1";
  return true;
}

bool saveNotifierSettings(const std::string& command, std::string& reply, void* context) {
  const size_t detailCount = sizeof(USER_DETAIL_KEYS) / sizeof(USER_DETAIL_KEYS[0]);
  if (!fieldsWithinBounds("SET:NOTIFIER:SETTINGS", command, NOTIFIER_SETTINGS_FIELDS_AT, '|', USER_DETAIL_KEYS,
                          detailCount)) {
    reply = "0";
    return true;
  }
  std::vector<std::string> values =
      splitFields(fieldsFrom(command, NOTIFIER_SETTINGS_FIELDS_AT), '|', detailCount);
  values.resize(detailCount);
  QvpContext& agent = agentOf(context);
  EventParameters parameters;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string value = untilLineBreak(values[i]);
    agent.options().setOptionString(USER_DETAIL_KEYS[i], value.c_str(), false);
    parameters.set(USER_DETAIL_KEYS[i], value);
  }
  agent.options().commit();
  agent.eventsLog().addEvent(Event(EVENT_USER_INFORMATION, &parameters));
  reply = "1";
  return true;
}

bool putCopyTV2(const std::string& command, std::string& reply, void* context) {
  reply = "0";
  if (!fieldsWithinBounds("PUT:COPY_TV2", command, COPY_TV2_FIELDS_AT, ':', COPY_TV2_FIELDS, 4)) return true;
  // Type, vendor id, product id, serial.
  std::vector<std::string> fields = splitFields(fieldsFrom(command, COPY_TV2_FIELDS_AT), ':', 4);
  fields.resize(4);
  const DeviceType type = static_cast<DeviceType>(atoi(fields[0].c_str()));
  const unsigned vendorId = static_cast<unsigned>(strtoul(fields[1].c_str(), nullptr, 10));
  const unsigned productId = static_cast<unsigned>(strtoul(fields[2].c_str(), nullptr, 10));
  const std::string& serial = fields[3];
  QLOG_DEBUG("'CopyTV2' request for device: %d, x%x, x%x, %s", static_cast<int>(type), vendorId, productId,
             serial.c_str());

  QvpContext& agent = agentOf(context);
  const QvpDevice* device = agent.devicesList().findDevice(type, vendorId, productId, serial);
  if (device == nullptr) {
    if (ipcRequestRefusalIsLogged()) QLOG_ERROR("The device object doesn't exists when Tovmira try to start");
    return false;
  }
  agent.rightsList().ensureTovmiraRun(device);
  reply = "1";
  return true;
}

}  // namespace commands
}  // namespace qvp

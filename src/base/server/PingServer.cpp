#include "src/base/server/PingServer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "app/QvpUpgrader.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/ipc/IpcServer.h"
#include "src/base/server/PingReply.h"
#include "src/base/server/ReplyRefusals.h"
#include "src/base/QvpContext.h"
#include "src/base/server/ReProvision.h"
#include "src/base/server/ReplyReturnMap.h"
#include "src/base/server/ServerReply.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/base/Version.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/DateTime.h"
#include "src/util/InstanceIds.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/Process.h"
#include "src/util/ProgramLocation.h"
#include "src/util/StringExplode.h"

namespace qvp {

namespace {

const char PING_FUNCTION[] = "Ping";
const char SILENT_PING_FUNCTION[] = "SilentPing";
const long REQUEST_TIMEOUT_SECONDS = 30;
const long HTTP_OK = 200;

const char NO_NETWORK_SHOWN[] = "sie_no_network:0";
const char NO_NETWORK_HIDDEN[] = "sie_no_network:1";
const char NEW_RIGHTS_APPLIED[] = "sie_get_rights:0";

const char BUNDLED_UNINSTALLER[] = "/Library/Varnholt/Drelvane/DrelvaneClient.app/Contents/MacOS/remove-qvp";
const char UNINSTALLER[] = "/Library/Varnholt/Drelvane/remove-qvp";
const char UNINSTALL_ARGUMENT[] = "server_uninstall";

// Data-at-rest events (types 31 and 32) not yet sent to the server.
const char SDR_LOGS_WHERE[] = "WHERE event_type in (31,32)";

// Whether the notifier shows the offline indicator. Written by the
// server-communication thread only; atomic so that a reader elsewhere never
// sees a torn value.
std::atomic<bool> g_isIconOn{false};

std::string settingOf(const OptionsStore& options, const char* key) {
  std::string value;
  options.getOptionString(key, value, "");
  return value;
}

void addText(cf::SoapAdapter& adapter, TiXmlElement* parent, const char* name, const std::string& text) {
  adapter.addElement(name, text.c_str(), parent);
}

// "AdditionalData": the computer's addresses and, while a data-at-rest job
// manager exists, how far its job got and how many of its events wait to be sent.
void addAdditionalData(cf::SoapAdapter& adapter, TiXmlElement* ping, QvpContext& context, InstanceIds& ids) {
  TiXmlElement* additional = adapter.addElement("AdditionalData", nullptr, ping);
  std::string primaryIp;
  std::string allIps;
  ids.getComputerIp(context.options(), primaryIp, allIps);
  addText(adapter, additional, "ipAddress", primaryIp);
  addText(adapter, additional, "ipAddresses", allIps);

  ScanJobManager* jobs = context.scanJobManager();
  if (jobs == nullptr) return;
  const double progress = jobs->getSdrInfo().progressPercent;
  const long long pendingLogs = context.eventsLog().getLogItemsCount(SDR_LOGS_WHERE);
  char text[64];
  snprintf(text, sizeof(text), "%.1f", progress);
  addText(adapter, additional, "SdrProgress", text);
  snprintf(text, sizeof(text), "%lld", pendingLogs);
  addText(adapter, additional, "SdrLogsCount", text);
  if (progress < 100.0 || pendingLogs != 0) {
    QLOG_DEBUG("SDR logs to upload: %lld, scanProgress is %.1f", pendingLogs, progress);
  }
}

void buildPingBody(QvpContext& context, cf::SoapAdapter& adapter) {
  OptionsStore& options = context.options();
  InstanceIds ids;
  std::string userName;
  ids.getUserName(options, userName, true);
  std::string workgroup;
  std::string domain;
  ids.getWorkgroupOrDomain(options, workgroup, domain);
  std::string computerName;
  ids.getComputerName(options, computerName, true);
  std::string mac;
  ids.getComputerMac(options, mac);
  std::string localTime;
  DateTime(true).toString(localTime, true, '-', '-');

  TiXmlElement* ping = adapter.addElement(PING_FUNCTION, nullptr, nullptr);
  addText(adapter, ping, "User", userName + "/" + (domain.empty() ? workgroup : domain));
  addText(adapter, ping, "LocalTime", localTime);
  addText(adapter, ping, "ClientVersion", QVP_CLIENT_VERSION);
  addText(adapter, ping, "sie_hash_settings", settingOf(options, "hash_settings"));
  addText(adapter, ping, "sie_hash_rights", settingOf(options, "hash_rights"));
  addText(adapter, ping, "sie_hash_logs_list", settingOf(options, "hash_logs"));
  addText(adapter, ping, "sie_hash_qlogs_list", settingOf(options, "hash_qlogs"));
  addText(adapter, ping, "machinename", computerName);
  addText(adapter, ping, "hash_wlist", settingOf(options, "hash_wlist"));
  addText(adapter, ping, "mac_address", mac);
  addText(adapter, ping, "workgroup", workgroup);
  addText(adapter, ping, "domain", domain);
  addText(adapter, ping, "cf_hash", settingOf(options, "cf_hash"));
  addText(adapter, ping, "sdr_hash", settingOf(options, "sdr_hash"));
  addText(adapter, ping, "sdr_obj_hash", settingOf(options, "sdr_obj_hash"));
  addAdditionalData(adapter, ping, context, ids);
  adapter.addElement("Users", nullptr, ping);
  addText(adapter, ping, "hash_network_share_whitelist", settingOf(options, "hash_network_share_whitelist"));
}

// Sends the body of `adapter` as request `name`; the HTTP status, 0 when the
// agent has no server client or no reply came.
long sendToServer(QvpContext& context, const char* name, const cf::SoapAdapter& adapter, std::string& reply) {
  std::string body;
  adapter.toString(body);
  long httpCode = 0;
  QvpServerClient* client = context.serverClient();
  if (client != nullptr) client->sendRequest(name, body, reply, httpCode, REQUEST_TIMEOUT_SECONDS, false);
  return httpCode;
}

void startUninstall(OptionsStore& options) {
  QLOG_INFO("Received an uninstall command, trying to uninstall the QVP client");
  g_isServerUninstallInProgress = true;
  options.removeOption("protect", true);
  const std::string program = platformPath(isServiceAppBundle() ? BUNDLED_UNINSTALLER : UNINSTALLER);
  const char* const argv[] = {program.c_str(), UNINSTALL_ARGUMENT, nullptr};
  if (!process::startDetached(argv)) QLOG_INFO("Failed to start the uninstall process.");
}

void clearTransferredData(QvpContext& context) {
  QLOG_DEBUG("Action: 'clearTransferredData' received");
  context.transferQuota().clearTransferredData(true);
  context.scannersPool().setBlockAllTransfers(false);
  context.rightsList().deployRights(RightsList::DEPLOY_TRANSFER_LIMITS);
}

void runUpdates(const PingCommands& commands, OptionsStore& options) {
  QLOG_INFO("found an updates command.");
  for (const auto& update : commands.updates) {
    QLOG_INFO("Update command: %s -> %s", update.first.c_str(), update.second.c_str());
    if (update.first != "path") continue;
    QvpUpgrader upgrader(update.second, options);
    QLOG_INFO("Starting an upgrade with path: %s", update.second.c_str());
    if (!upgrader.startUpgrade()) QLOG_ERROR("Upgrade failed.");
  }
}

}  // namespace

bool qvpPingServer(std::string& actions, QvpContext& context, bool& changed) {
  actions.clear();
  changed = false;
  // Device rules the start could not read (a lock since gone) are read again
  // before the ping reports whether the agent holds them.
  context.rightsList().readUnreadRulesAgain();

  cf::SoapAdapter adapter("m");
  buildPingBody(context, adapter);
  std::string reply;
  const long httpCode = sendToServer(context, PING_FUNCTION, adapter, reply);
  if (httpCode != HTTP_OK) {
    QLOG_ERROR("HTTP code %ld, not 200 ignoring reply", httpCode);
    showTrayIcon(true);
    return false;
  }
  showTrayIcon(false);

  ServerReply parsed;
  const bool parsedWhole = parsed.parse(std::move(reply), PING_FUNCTION);
  if (!replyMapReadable(parsed, context.appServices(), PING_FUNCTION) || !parsedWhole) {
    QLOG_ERROR("Failed to parse response XML");
    return false;
  }
  if (parsed.returnMap().status != ReplyReturnMap::FOUND) {
    QLOG_ERROR("Return ping map not found");
    return false;
  }

  OptionsStore& options = context.options();
  options.setOptionString("last_connected", std::to_string(static_cast<long long>(time(nullptr))).c_str(), false);

  const PingCommands commands = readPingCommands(parsed.returnMap());
  actions = commands.actions;
  if (!commands.actionsFound) QLOG_ERROR("Actions array not found in the ping response");
  if (commands.uninstall) startUninstall(options);
  if (commands.clearTransferredData) clearTransferredData(context);
  if (commands.clearDatabase) context.clearDatabase();
  if (commands.hasUpdates) runUpdates(commands, options);
  if (!actions.empty()) QLOG_INFO("Found actions list: \"%s\"", actions.c_str());

  if (qvpReProvision(actions, context, &parsed) && !qvpPingActionIsSet(actions, QVP_ACTION_REGISTER_AGAIN)) {
    sendNotifierRequest(NEW_RIGHTS_APPLIED);
    actions.clear();
    changed = true;
  }
  return true;
}

void showTrayIcon(bool on) {
  if (on == g_isIconOn) return;
  if (sendNotifierRequest(on ? NO_NETWORK_SHOWN : NO_NETWORK_HIDDEN)) g_isIconOn = on;
}

bool qvpPingActionIsSet(const std::string& actions, QvpServerActions action) {
  if (actions.empty()) return false;
  for (const std::string& piece : utility::stringExplode(actions, std::string("|"))) {
    if (atoi(piece.c_str()) == action) return true;
  }
  return false;
}

bool qvpSilentPingServer(QvpContext& context, int& mode) {
  mode = 0;
  cf::SoapAdapter adapter("m");
  adapter.addElement(SILENT_PING_FUNCTION, nullptr, nullptr);
  std::string reply;
  const long httpCode = sendToServer(context, SILENT_PING_FUNCTION, adapter, reply);
  if (httpCode != HTTP_OK) {
    QLOG_ERROR("HTTP code %ld, not 200 ignoring reply", httpCode);
    return false;
  }
  const char source[] = "Reply to SilentPing";
  if (!adapter.parse(reply, source)) {
    QLOG_ERROR("Failed to parse response XML");
    return false;
  }
  const ReplyReturnMap silentPingMap = readReturnMap(adapter, SILENT_PING_FUNCTION, source);
  if (silentPingMap.status == ReplyReturnMap::DAMAGED) return false;
  if (silentPingMap.status == ReplyReturnMap::ABSENT) {
    QLOG_ERROR("Return SilentPing map not found");
    return false;
  }
  const std::optional<std::string> modeText = readReturnText(silentPingMap, "mode", source);
  if (!modeText) {
    QLOG_ERROR("Next mode value not found in the ping response");
    return false;
  }

  int64_t readMode = 0;
  if (!readReplyNumber(*modeText, 10, true, readMode)) {
    QLOG_ERROR("%s refused: its mode \"%.64s\" is no number; the mode stays", source, modeText->c_str());
    return false;
  }
  mode = static_cast<int>(readMode);
  OptionsStore& options = context.options();
  const int oldMode = options.getOptionInt("mode.special", 0);
  if (mode != oldMode) {
    QLOG_INFO("Silent mode changed from %d to % d", oldMode, mode);
    options.setOptionInt("mode.special", mode, true);
  }
  return true;
}

namespace detail {
void resetTrayIconStateForTesting() { g_isIconOn = false; }
}  // namespace detail

}  // namespace qvp

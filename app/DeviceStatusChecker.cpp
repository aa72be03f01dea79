#include "app/DeviceStatusChecker.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/DeviceEventData.h"
#include "app/NetInterfaces.h"
#include "app/NetworkSetupWrapper.h"
#include "src/base/CupsController.h"
#include "src/base/events/Event.h"
#include "src/base/QvpContext.h"
#include "src/util/ConsoleUser.h"
#include "src/util/InstanceIds.h"
#include "src/util/Logger.h"
#include "src/util/Network.h"
#include "src/util/SystemInfo.h"
// Last: it maps geteuid, so that tests can run the checker as root.
#include <sys/fsevents.h>

namespace qvp {

namespace {

const int DEFAULT_POLLING_INTERVAL_MS = 10000;
const DeviceType PRINTER_TYPES[] = {DEVICE_TYPE_LOCAL_PRINTER, DEVICE_TYPE_NETWORK_PRINTER};

// The right of a device class for any vendor, product and serial.
DeviceRight classRight(const RightsList& rights, DeviceType type) { return rights.rightForDevice(type, 0, 0, ""); }

// One wrapper for the life of the process: it only records the system version.
NetworkSetupWrapper& networkSetup() {
  static NetworkSetupWrapper wrapper;
  return wrapper;
}

bool isWiredEthernetUp() {
  if (system_info::getMacOSVersion() < system_info::MAC_OSX_HIGH_SIERRA) return networkSetup().getEthernetStatus();
  return NetInterfaces::getEthernetStatus(INTERFACE_UP);
}

}  // namespace

DeviceStatusChecker::DeviceStatusChecker()
    : eventsSource_(new SystemEventsSourceBlock()), clock_([] { return time(nullptr); }) {}

DeviceStatusChecker::~DeviceStatusChecker() = default;

void DeviceStatusChecker::stop() {
  shouldStop_ = true;
  eventsSource_->signalStop();
}

int DeviceStatusChecker::doCheck(QvpContext* context) {
  ThreadState state;
  state.isRoot = geteuid() == 0;
  if (!state.isRoot) QLOG_WARN("Device checker thread is not running as root! Some functions are disabled.");
  OptionsStore& options = context->options();
  options.setVolatileOption("limit.reached.delivered", "0");

  while (!shouldStop_) {
    const int interval = options.getOptionInt("device_polling_interval_ms", DEFAULT_POLLING_INTERVAL_MS);
    const unsigned intervalMs = interval > 0 ? static_cast<unsigned>(interval) : DEFAULT_POLLING_INTERVAL_MS;
    const unsigned result = eventsSource_->waitEvent(intervalMs);
    if (result == WAIT_STOP) {
      if (!shouldStop_) {
        QLOG_WARN("stop event received, but shouldStop_ is unset!");
        shouldStop_ = true;
      }
      break;
    }
    if (result == WAIT_LINK_UP) {
      QLOG_INFO("network data link is up event: %d", static_cast<int>(result));
      checkWirelessInterfaces(context->rightsList());
      if (context->rizezeEventQueue()) {
        RizezeEventData event;
        event.type = RizezeEventData::NetworkInterfacesChangeEvent;
        context->rizezeEventQueue()->addEvent(event);
      }
      continue;
    }
    if (result == WAIT_LINK_OFF || result == WAIT_DETACHED) {
      QLOG_INFO("network data link is down event: %d", static_cast<int>(result));
      continue;
    }
    if (result != WAIT_TIMEOUT) continue;

    const DeviceCheckSchedule::Pass pass = state.schedule.next(intervalMs);
    if (shouldStop_) break;
    runPass(*context, pass, state);
  }
  exitSteps(*context, state);
  return 0;
}

void DeviceStatusChecker::runPass(QvpContext& context, const DeviceCheckSchedule::Pass& pass, ThreadState& state) {
  OptionsStore& options = context.options();
  RightsList& rights = context.rightsList();

  state.lastUserId = detectUserLogin(context, state.lastUserId);
  if (state.isRoot && state.lastUserId != 0) {
    const bool allowed = classRight(rights, DEVICE_TYPE_BLUETOOTH) == DEVICE_RIGHT_ALLOW &&
                         classRight(rights, DEVICE_TYPE_BLUETOOTH_SECOND) == DEVICE_RIGHT_ALLOW;
    if (!state.bluetooth.setCurrentState(allowed ? BluetoothController::ON : BluetoothController::OFF, false)) {
      QLOG_ERROR("Error encountered while checking/controlling Bluetooth.");
    }
  }
  checkNetworkConnections(options);
  performNetworkShareActions(context);

  if (pass.offlinePasswords && rights.hasOfflinePasswords()) {
    rights.callPeriodicProcForOTP();
    state.schedule.offlinePasswordsRan();
  }
  if (pass.allowedDevices) context.eventsLog().findMountedAllowedDevs();
  if (pass.recoveryFolder) checkRecoveryFolders(options);
  if (pass.integrityGroup) {
    if (!state.integrityEventSent) state.integrityEventSent = integrityCheck(context.eventsLog());
    reportFullDiskAccess(context);
    if (policyChanged_.exchange(false)) {
      QLOG_INFO("The device status checker detected a policy change");
      checkWirelessInterfaces(rights);
    } else if (pass.firstPass) {
      checkWirelessInterfaces(rights);
    }
  }
  if (pass.outsideHoursAndNetwork) {
    checkOutsideHoursPolicies(&context);
    outsideNetworkStatusCheck(&context);
  }
  if (pass.notifier) context.eventsLog().startQvpNotifierIfNotRunning();
  if (pass.transferLimits) checkTransfersPolicies(&context);
  if (pass.logPruning) context.eventsLog().pruneLogs();
  reportPrinters(context);
  if (pass.firstPass) reportInternalBluetooth(context, state.bluetooth);
  if (pass.firstPass) reportWifiInterfaces(context);
}

void DeviceStatusChecker::exitSteps(QvpContext& context, ThreadState& state) {
  state.bluetooth.setCurrentState(BluetoothController::ON, true);
  context.transferQuota().writeFilesToDb();
  context.transferQuota().writeTransfersToDb();
  for (const std::string& name : disabledInterfaces_) {
    QLOG_DEBUG("Enabling interface: '%s'", name.c_str());
    NetInterfaces::setInterfaceStatus(name, true);
  }
  QLOG_INFO("Device status checker exited.");
}

unsigned DeviceStatusChecker::detectUserLogin(QvpContext& context, unsigned& lastUserId) {
  unsigned userId = 0;
  unsigned groupId = 0;
  getConsoleUserName(nullptr, &userId, &groupId);
  if (userId == 0 || userId == lastUserId) return userId;

  // The group's domain is looked up again for the new user.
  char key[32];
  snprintf(key, sizeof(key), "%sgroup_domain.%u", OptionsStore::VOLATILE_OPTION_MARKER, groupId);
  context.options().setOptionString(key, "", false);

  QLOG_INFO("Logged user changed from: %d to %d", static_cast<int>(lastUserId), static_cast<int>(userId));
  lastUserId = userId;
  context.eventsLog().addEvent(Event(EVENT_USER_LOGGED_IN, nullptr));
  // The rights list reads the console user's SID only from the cache, under its
  // lock; it is looked up here, whatever events are kept, so that the new user's
  // own rules are part of the deployment.
  std::string userSid;
  InstanceIds().getUserSid(context.options(), userSid);
  context.rightsList().deployRights(RightsList::DEPLOY_CONSOLE_USER_CHANGED);
  QLOG_DEBUG("Queuing connected devices event");
  context.stateMachine().setEvents(0, StateMachine::WAKE_SEND_CONNECTED_DEVICES);
  return userId;
}

void DeviceStatusChecker::checkWirelessInterfaces(RightsList& rights) {
  NetworkSetupWrapper& wrapper = networkSetup();
  const DeviceRight wifi = classRight(rights, DEVICE_TYPE_WIFI);
  const DeviceRight modem = classRight(rights, DEVICE_TYPE_USB_MODEM);
  // Wired Ethernet matters only to the rights that block an adapter while wired.
  bool wired = false;
  if (wifi == DEVICE_RIGHT_WIFI_OFF_ON_WIRED || modem == DEVICE_RIGHT_MODEM_OFF_ON_WIRED) wired = isWiredEthernetUp();

  if (wifi == DEVICE_RIGHT_WIFI_OFF_ON_WIRED) {
    if (wired) wrapper.setStatusToAllWiFiInterfaces(INTERFACE_DOWN);
  } else if (wifi != DEVICE_RIGHT_ALLOW) {
    wrapper.setStatusToAllWiFiInterfaces(INTERFACE_DOWN);
  }
  if (modem == DEVICE_RIGHT_MODEM_OFF_ON_WIRED) {
    if (wired) wrapper.setModemStatus(true);
  } else if (modem != DEVICE_RIGHT_ALLOW) {
    wrapper.setModemStatus(true);
  }
}

void DeviceStatusChecker::performNetworkShareActions(QvpContext& context) {
  const DeviceRight right = classRight(context.rightsList(), DEVICE_TYPE_NETWORK_SHARE);
  std::vector<std::string> added;
  std::vector<std::string> removed;
  OptionsStore& options = context.options();
  if (context.networkShares().refreshMountedNetShareDevs(&added, &removed, right) ||
      options.getOptionInt("cap_ns_scanning", 0) != 0 || options.getOptionInt("mode.nstracing", 0) != 0) {
    context.devicesList().invalidateFsMonDevFilter();
  }
  if (!added.empty() || !removed.empty()) context.eventsLog().updateNetShareRightsInDriver(added, removed);
}

void DeviceStatusChecker::reportFullDiskAccess(QvpContext& context) {
  OptionsStore& options = context.options();
  std::string site;
  options.getOptionString("full_disk_access_prompt", site, "");
  if (site.empty() || site == "-") return;
  QLOG_INFO("Sending an integrity event with reason: FullDiskAccess required");
  context.eventsLog().addIntegrityFailure(site + "|Requires full disk access");
  options.setOptionString("full_disk_access_prompt", "-", false);
}

void DeviceStatusChecker::reportPrinters(QvpContext& context) {
  CupsController printers;
  DeviceStrings lines;
  printers.syncPrinterRights(context.rightsList(), context.options(), lines);
  DeviceEventData data(context.devicesList(), context.eventsLog());
  data.setData(&lines, false, PRINTER_TYPES, sizeof(PRINTER_TYPES) / sizeof(PRINTER_TYPES[0]));
  DevicesList::connectedDevicesEventHandler(&data);
}

void DeviceStatusChecker::reportInternalBluetooth(QvpContext& context, BluetoothController& bluetooth) {
  OptionsStore& options = context.options();
  std::string stored;
  options.getOptionString("internal_bt_info", stored, "");
  DeviceString line;
  if (!stored.empty()) {
    QLOG_DEBUG("internal Bluetooth info was stored as: %s", stored.c_str());
    line = DeviceString(stored);
  } else {
    QLOG_INFO("trying to discover internal Bluetooth info ...");
    if (bluetooth.getInternalBluetoothDeviceInfo(line)) {
      options.setOptionString("internal_bt_info", line.c_str(), true);
      QLOG_DEBUG("storing internal Bluetooth info: %s", line.c_str());
    } else {
      QLOG_ERROR("trying to discover internal Bluetooth info failed.");
    }
  }
  if (line.empty()) return;
  DeviceEventData data(context.devicesList(), context.eventsLog());
  data.setData(&line, true, false, false, false);
  DevicesList::connectedDevicesEventHandler(&data);
}

void DeviceStatusChecker::reportWifiInterfaces(QvpContext& context) {
  DeviceStrings lines;
  Network::find80211NetworkInterfaces(lines);
  for (const DeviceString& line : lines) {
    DeviceEventData data(context.devicesList(), context.eventsLog());
    data.setData(&line, true, false, false, false);
    DevicesList::connectedDevicesEventHandler(&data);
  }
}

void DeviceStatusChecker::redeploy(QvpContext& context, int reason) {
  context.rightsList().deployRights(static_cast<RightsList::RightsDeployReason>(reason));
  context.scannerConfig().reload();
}

}  // namespace qvp

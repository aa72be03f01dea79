#include "app/BluetoothController.h"

#include <string>

#include "app/BluetoothOutputReaders.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ShellCommand.h"

namespace qvp {

namespace {

const char BLUETOOTH_PREFERENCES[] = "/Library/Preferences/com.apple.Bluetooth";
const char BLUETOOTH_DAEMON_PLIST[] = "/System/Library/LaunchDaemons/com.apple.blued.plist";

// This process has unloaded the Bluetooth daemon and not yet loaded it again.
// Process-wide: it outlives any one controller.
bool s_disabledBtDaemon = false;

}  // namespace

BluetoothController::BluetoothController() : osVersion_(system_info::getMacOSVersion()) {
  if (osVersion_ < system_info::MAC_OSX_LEOPARD) {
    controlDisabled_ = true;
    QLOG_WARN("Bluetooth control is not enabled on Mac OS X Tiger!");
  }
  disableKexts_ = osVersion_ == system_info::MAC_OSX_LION;
}

bool BluetoothController::olderThanSierra() const { return osVersion_ < system_info::MAC_OSX_SIERRA; }

bool BluetoothController::refreshState() {
  if (controlDisabled_) return false;
  const std::string killall = platformPath("/usr/bin/killall");
  const char* const argv[] = {killall.c_str(), "-SIGHUP", olderThanSierra() ? "blued" : "bluetoothd", nullptr};
  return runSynchronousCommand(argv, NoopReader()) == 0;
}

bool BluetoothController::setCurrentState(State state, bool force) {
  if (controlDisabled_) return false;
  if (state == OFF && !disableKexts_ && !refreshed_) {
    refreshState();
    refreshed_ = true;
  }

  const std::string defaults = platformPath("/usr/bin/defaults");
  const std::string preferences = platformPath(BLUETOOTH_PREFERENCES);
  const char* const readArguments[] = {defaults.c_str(), "read", preferences.c_str(), "ControllerPowerState", nullptr};
  detail::DefaultsStatusIntReader power;
  // A preference that cannot be read counts as on, so a denied controller is
  // switched off again at the next pass.
  const int readStatus = runSynchronousCommand(readArguments, power);
  const State current = readStatus != 0 || power.value != 0 ? ON : OFF;
  const bool unloadPending = state == OFF && disableKexts_ && !s_disabledBtDaemon;
  if (current == state && !unloadPending) return true;
  if (state == ON && !force && disableKexts_ && !s_disabledBtDaemon) return true;

  if (state == OFF || disableKexts_) {
    QLOG_INFO("controlling Bluetooth, state: %d, disable kexts: %s", static_cast<int>(state),
              disableKexts_ ? "yes" : "no");
  }
  if (state == OFF) {
    const char* const writeArguments[] = {defaults.c_str(), "write", preferences.c_str(), "ControllerPowerState",
                                          "-int", "0", nullptr};
    // Older systems need the preference written before the daemon re-reads it.
    const bool written = !olderThanSierra() || runSynchronousCommand(writeArguments, NoopReader()) == 0;
    const bool done = written && refreshState();
    if (!done) {
      QLOG_ERROR("ERROR: the command cannot be executed");
      return false;
    }
  }
  if (olderThanSierra() && disableKexts_) {
    const std::string launchctl = platformPath("/bin/launchctl");
    const std::string plist = platformPath(BLUETOOTH_DAEMON_PLIST);
    // The daemon's own success is not needed: the preference is already off.
    if (state == ON && s_disabledBtDaemon) {
      s_disabledBtDaemon = false;
      const char* const load[] = {launchctl.c_str(), "load", plist.c_str(), nullptr};
      runSynchronousCommand(load, NoopReader());
    } else if (state == OFF && !s_disabledBtDaemon) {
      s_disabledBtDaemon = true;
      const char* const unload[] = {launchctl.c_str(), "unload", plist.c_str(), nullptr};
      runSynchronousCommand(unload, NoopReader());
    }
  }
  return true;
}

bool BluetoothController::getInternalBluetoothDeviceInfo(DeviceString& out) {
  const std::string systemProfiler = platformPath("/usr/sbin/system_profiler");
  const char* const argv[] = {systemProfiler.c_str(), "SPBluetoothDataType", nullptr};
  BluetoothInfoParser parser;
  if (runSynchronousCommand(argv, parser) != 0) return false;
  DeviceString line(DEVICE_TYPE_BLUETOOTH, parser.vendorId, parser.productId, parser.address.c_str(),
                    parser.manufacturer.c_str(), "Bluetooth Device", DEVICE_RIGHT_ALLOW, "");
  // A line refused for a field break in the report is no identity.
  if (line.empty()) return false;
  out = line;
  return true;
}

}  // namespace qvp

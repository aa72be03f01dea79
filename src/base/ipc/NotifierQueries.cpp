#include "src/base/ipc/NotifierQueries.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "src/base/QvpContext.h"
#include "src/base/rights/RightsList.h"
#include "src/util/OptionsStore.h"

namespace qvp {
namespace commands {

namespace {

// Disconnected devices beyond this many, the least recently connected, are left
// out of the device list.
const int MAX_DISCONNECTED_LISTED = 10;

// "name\t" and the setting each line of the system information shows, after the
// first two lines.
const struct {
  const char* name;
  const char* setting;
} SYSTEM_INFO_LINES[] = {
    {"admin_email", "admin.email"},
    {"admin_name", "admin.name"},
    {"machine_readableId", "machine.readableId"},
    {"department_code", "department.code"},
    {"machine_location", "machine.location"},
    {"user_employeeId", "user.employeeId"},
    {"user_phone", "user.phone"},
    {"user_email", "user.email"},
    {"user_team", "user.team"},
    {"client_editable", "client.editable"},
    {"mandatory_justification", "mandatory.justification"},
};

QvpContext& agentOf(void* context) { return *static_cast<QvpContext*>(context); }

// Connected devices first; among devices of the same state, the most recently
// connected first (the stored time text orders by time).
struct DisconnectedDevicesSorter {
  bool operator()(const QvpDevice* left, const QvpDevice* right) const {
    if (left->getConnected() != right->getConnected()) return left->getConnected();
    return left->getLastConnectTime() > right->getLastConnectTime();
  }
};

// The right the notifier shows: a trusted-device right that the device does not
// earn does not apply to it.
DeviceRight shownRight(const RightsList& rights, const QvpDevice& device) {
  const DeviceRight right = rights.rightForDevice(device.getDeviceType(), device.getVendorId(),
                                                  device.getProductId(), device.getSerialNumber().c_str());
  if ((right == DEVICE_RIGHT_TRUSTED_201 || right == DEVICE_RIGHT_TRUSTED_401) &&
      !DevicesList::shouldTrustDevice(right, device)) {
    return DEVICE_RIGHT_DENY;
  }
  return right;
}

// One line of the device list: 23 fields, TAB-separated, ended by a line feed.
// Called under the registry's lock: mount points and size are found on demand.
void appendDeviceLine(int number, QvpDevice& device, const RightsList& rights, std::string& out) {
  std::string mountPoints;
  for (const std::string& mountPoint : device.getMountPoint(false)) {
    if (!mountPoints.empty()) mountPoints += ':';
    mountPoints += mountPoint;
  }
  const unsigned long long size = static_cast<unsigned long long>(device.getDeviceSize());
  const std::string fields[] = {
      std::to_string(number),
      device.getDeviceClass(),
      "",
      "",
      "",
      "",
      "",
      device.getDescription(),
      device.getProductName(),
      std::to_string(device.getVendorId()),
      std::to_string(device.getProductId()),
      device.getSerialNumber(),
      device.getVendorName(),
      device.getProductName(),
      std::to_string(static_cast<int>(shownRight(rights, device))),
      device.getUserDescription(),
      std::to_string(static_cast<int>(device.getDeviceType())),
      device.getConnected() ? "1" : "0",
      std::to_string(size),
      mountPoints,
      "0",
      device.getDeviceData(),
      device.getLastConnectTime(),
  };
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out += '\t';
    out += field;
    first = false;
  }
  out += '\n';
}

// The last server connection in the C library's local-time form, with its line
// feed; "Never\n" when there was none.
std::string lastConnectedLine(const OptionsStore& options) {
  std::string stored;
  options.getOptionString("last_connected", stored, "0");
  const time_t seconds = static_cast<time_t>(strtoll(stored.c_str(), nullptr, 10));
  char text[64];
  if (seconds == 0 || ctime_r(&seconds, text) == nullptr) return "Never\n";
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

std::string setting(const OptionsStore& options, const char* key) {
  std::string value;
  options.getOptionString(key, value, "");
  return value;
}

}  // namespace

bool getAllDevices(const std::string& command, std::string& reply, void* context) {
  (void)command;
  reply.clear();
  QvpContext& agent = agentOf(context);
  DevicesList& devices = agent.devicesList();
  // Held until the reply is built: the records are read, and their mount points
  // found, through borrowed pointers.
  std::lock_guard<RecursiveMutex> guard(devices.getLock());
  std::vector<QvpDevice*> sorted(devices.begin(), devices.end());
  std::stable_sort(sorted.begin(), sorted.end(), DisconnectedDevicesSorter());
  int number = 0;
  int disconnectedListed = 0;
  for (QvpDevice* device : sorted) {
    if (!device->getConnected()) {
      if (disconnectedListed == MAX_DISCONNECTED_LISTED) break;
      ++disconnectedListed;
    }
    appendDeviceLine(++number, *device, agent.rightsList(), reply);
  }
  return true;
}

bool getSystemInfo(const std::string& command, std::string& reply, void* context) {
  (void)command;
  const OptionsStore& options = agentOf(context).options();
  reply = "last_connected\t" + lastConnectedLine(options);
  reply += "admin_phone\t" + setting(options, "admin.phone");
  for (const auto& line : SYSTEM_INFO_LINES) {
    reply += std::string("\n") + line.name + "\t" + setting(options, line.setting);
  }
  reply += '\n';
  return true;
}

}  // namespace commands
}  // namespace qvp

#pragma once

#include <string>

#include "app/DeviceString.h"
#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "src/base/QvpContext.h"
#include "support/TempRoot.h"

namespace qvp_test {

// The mount table below a test's root ("/proc/self/mounts"), and the disks the
// agent's device registry has connected on it.
class MountedDisks {
 public:
  explicit MountedDisks(const TempRoot& root) : root_(root) {}

  // Registers the device of the device line `line` as connected in the registry
  // of `context`, its medium `bsdName` mounted on `mountPoint` (below the root,
  // made here when missing); the registered record.
  qvp::QvpDevice* mount(qvp::QvpContext& context, const char* line, const std::string& bsdName,
                        const std::string& mountPoint) {
    makeDirectories(mountPoint);
    table_ += "/dev/" + bsdName + " " + mountPoint + " hfs rw 0 0\n";
    root_.writeFile("/proc/self/mounts", table_);
    qvp::DevicesList& devices = context.devicesList();
    devices.updateConnected(qvp::DeviceString(line), true, context.eventsLog(), false);
    devices.pairBsdNames({qvp::DeviceString(std::string(line) + "\t" + bsdName)}, nullptr);
    qvp::QvpDevice identity;
    identity.update(qvp::DeviceString(line), false);
    return devices.findDevice(identity);
  }

 private:
  const TempRoot& root_;
  std::string table_;
};

}  // namespace qvp_test

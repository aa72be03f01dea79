#pragma once
// The hardware that the kernel stand-in's test control has plugged: USB sticks,
// card readers and the media put into them, each named by its serial number,
// and the mount table lines of the sticks given a mount point.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/test_control/TestControlCommand.h"

namespace qvp_kernel_platform {
class PluggedDevice;
}

namespace qvp_platform_detail {

class TestControlDevices {
 public:
  // `root`: the platform root, below which mount points must lie.
  explicit TestControlDevices(std::string root);
  // Unplugs what is still plugged.
  ~TestControlDevices();
  TestControlDevices(const TestControlDevices&) = delete;
  TestControlDevices& operator=(const TestControlDevices&) = delete;

  // Carries out the command; the reply without its last line feed ("ok",
  // "error <reason>", or the device lines of list followed by "end").
  std::string run(const TestControlCommand& command);
  void unplugAll();

 private:
  enum Kind { kUsbStick, kCardReader, kMedium };
  struct Device {
    Kind kind;
    uint16_t vendor;
    uint16_t product;
    std::string serial;
    qvp_kernel_platform::PluggedDevice* plugged;
    std::string holder;      // a medium: the serial of its reader
    std::string mountPoint;  // a stick: where its volume is mounted, or empty
    std::string bsdName;     // a stick with a mount point: its medium's "BSD Name"
  };

  std::string plug(const TestControlCommand& command);
  std::string insert(const TestControlCommand& command);
  std::string unplug(const std::string& serial);
  std::string eject(const std::string& serial);
  std::string list() const;
  std::string right(const TestControlCommand& command) const;
  // Index of the device with the serial, or devices_.size().
  size_t find(const std::string& serial) const;
  // Takes the device out of the kernel and the table (and its volume out of the
  // mount table).
  void remove(size_t index);
  bool addMount(const std::string& bsdName, const std::string& mountPoint, std::string* reason);
  void removeMount(const std::string& bsdName);

  std::string root_;
  std::vector<Device> devices_;
};

}  // namespace qvp_platform_detail

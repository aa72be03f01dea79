#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/util/BsdName.h"
#include "app/DeviceString.h"
#include "src/util/trusted_devices/DeviceRights.h"
#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {

class DbConnection;
class DbRowProxy;

// One known device: its identity, right and names, its row of the table `devices`,
// and caches of its BSD names, mount points and volume device numbers. The device
// registry owns the records and guards them with its lock; a record has no lock of
// its own. Copying copies everything, caches included.
class QvpDevice {
 public:
  QvpDevice() = default;

  // The display name of a device class; "Unknown device" outside 1 to 45.
  static const char* getDeviceTypeName(DeviceType type);

  // Reads one row of `devices` (its fourteen columns in table order). True when the
  // row was there and its type is not 0.
  bool load(DbRowProxy& row);
  // Inserts or replaces the record's row; logs and returns false on failure.
  bool save(DbConnection& db) const;
  // Takes the fields of a device line; with `keepRight` the right stays as it is.
  // True when at least seven fields were read. A line with a line break is refused
  // and leaves the record unchanged.
  bool update(const DeviceString& line, bool keepRight);

  // Same identity: type, vendor id, product id and serial (byte for byte).
  bool operator==(const QvpDevice& other) const;
  bool operator!=(const QvpDevice& other) const { return !(*this == other); }

  DeviceType getDeviceType() const { return deviceType_; }
  unsigned getVendorId() const { return vendorId_; }
  unsigned getProductId() const { return productId_; }
  const std::string& getSerialNumber() const { return serialNumber_; }
  DeviceRight getAccessRight() const { return accessRight_; }
  bool getConnected() const { return connected_; }
  const std::string& getVendorName() const { return vendorName_; }
  const std::string& getProductName() const { return productName_; }
  const std::string& getDescription() const { return description_; }
  const std::string& getUserDescription() const { return userDescription_; }
  const std::string& getDeviceClass() const { return deviceClass_; }
  // The device's offline-password device code.
  const std::string& getDeviceData() const { return deviceData_; }
  const std::string& getLastConnectTime() const { return lastConnectTime_; }
  const std::vector<BsdName>& getBsdNames() const { return bsdNames_; }

  void setAccessRight(DeviceRight right) { accessRight_ = right; }
  void setDeviceType(const DeviceType& type) { deviceType_ = type; }
  // Connecting also stamps the last-connect time (local time).
  void setConnected(bool connected);

  // The size in bytes; when not known yet, mount points are looked for first.
  int64_t getDeviceSize();
  // The size as last found, without looking for mount points; 0 when not known.
  int64_t getKnownDeviceSize() const { return deviceSize_; }
  // Mount points of the device's media, discovered once and kept until `refresh`
  // or until the BSD names change. Only storage classes have mount points.
  const std::vector<std::string>& getMountPoint(bool refresh);
  // Device numbers of the mounted volumes, found once from the mount points.
  const std::vector<uint32_t>& getBsdDevices();

  // Replaces the BSD names (names without "/" get "/dev/" in front); a non-empty
  // list also clears the mount-point caches.
  void setBsdNames(const std::vector<BsdName>& names);
  // Appends one BSD name (after dropping the others with `replace`) and clears the
  // mount-point caches.
  void addBsdName(const BsdName& name, bool replace);

  // The disc-recording path of a USB optical drive; null clears it.
  void setDRDevicePath(const char* path);
  // Null when there is none.
  const char* getDRDevicePath() const { return drDevicePath_.empty() ? nullptr : drDevicePath_.c_str(); }

 private:
  void updateDeviceData();
  void clearMountCaches();
  static std::string normalisedBsdName(const std::string& name);

  DeviceType deviceType_ = DEVICE_TYPE_NONE;
  unsigned vendorId_ = 0;
  unsigned productId_ = 0;
  std::string serialNumber_;
  DeviceRight accessRight_ = DEVICE_RIGHT_ALLOW;
  bool connected_ = false;
  std::string vendorName_;
  std::string productName_;
  std::string description_;
  int64_t deviceSize_ = 0;
  std::string userDescription_;
  std::string deviceClass_;
  std::string deviceData_;
  std::string lastConnectTime_;
  std::vector<BsdName> bsdNames_;
  std::vector<std::string> mountPoints_;
  std::vector<uint32_t> bsdDevices_;
  std::string drDevicePath_;
};

}  // namespace qvp

#include "app/QvpDevice.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/KextDeviceTypes.h"
#include "src/base/DaemonGlobals.h"
#include "src/db/DbConnection.h"
#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"
#include "src/util/DateTime.h"
#include "src/util/Logger.h"
#include "src/util/OtpUtils.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const char* const DEVICE_TYPE_NAMES[DEVICE_TYPE_LAST] = {
    "USB Storage Device",
    "Digital Camera",
    "SmartPhone (USB Sync)",
    "SmartPhone (Windows CE)",
    "SmartPhone (Symbian)",
    "Internal Card Reader",
    "PCMCIA Device",
    "FireWire Bus",
    "ZIP Drive",
    "Internal CD or DVD RW",
    "Internal Floppy Drive",
    "Card Reader Device (MTD)",
    "Card Reader Device (SCSI)",
    "Windows Portable Device",
    "Mobile Phones (Sony Ericsson, etc.)",
    "Local Printers",
    "Bluetooth",
    "WiFi",
    "BlackBerry",
    "Webcam",
    "Serial Port",
    "iPhone",
    "iPad",
    "iPod",
    "Unknown device",
    "Teensy Board Device",
    "Unknown Storage Device",
    "Thunderbolt Storage",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "USB modem",
    "Android device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Unknown device",
    "Network Printers",
};

constexpr char UNKNOWN_DEVICE_NAME[] = "Unknown device";

constexpr char SAVE_DEVICE_SQL[] =
    "insert or replace into devices\n"
    "(device_type, vendor_id, product_id, serial_number, access_right, connected, vendor_name, product_name, "
    "description, device_size, user_description, device_class, device_data, last_connect_time) values "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

constexpr char WHITE_SPACE[] = " \t\r\n\v\f";

// Reads a device line field by field. A field runs to the next tab or the end of
// the line and counts as read when at least one character (its tab included) was
// left; so an empty field before a tab counts and an empty last field does not.
class FieldReader {
 public:
  explicit FieldReader(const std::string& line) : line_(line) {}

  bool next(std::string& field) {
    if (failed_ || position_ >= line_.size()) {
      failed_ = true;
      return false;
    }
    const size_t tab = line_.find('\t', position_);
    const size_t end = tab == std::string::npos ? line_.size() : tab;
    field.assign(line_, position_, end - position_);
    position_ = tab == std::string::npos ? line_.size() : tab + 1;
    ++count_;
    return true;
  }

  int count() const { return count_; }

 private:
  const std::string& line_;
  size_t position_ = 0;
  int count_ = 0;
  bool failed_ = false;
};

// Leading white space and an optional "0x" are skipped; hexadecimal digits are
// taken up to the first other character; no digits give 0.
unsigned parseHex(const std::string& field) {
  size_t at = 0;
  while (at < field.size() && isspace(static_cast<unsigned char>(field[at]))) ++at;
  if (at + 1 < field.size() && field[at] == '0' && (field[at + 1] == 'x' || field[at + 1] == 'X')) at += 2;
  unsigned value = 0;
  for (; at < field.size() && isxdigit(static_cast<unsigned char>(field[at])); ++at) {
    const char c = field[at];
    const unsigned digit = isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0')
                                                                  : static_cast<unsigned>(tolower(c) - 'a' + 10);
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

const char* QvpDevice::getDeviceTypeName(DeviceType type) {
  if (type == DEVICE_TYPE_NONE || type > DEVICE_TYPE_LAST) return UNKNOWN_DEVICE_NAME;
  return DEVICE_TYPE_NAMES[type - 1];
}

bool QvpDevice::load(DbRowProxy& row) {
  if (row.isInvalid()) return false;
  deviceType_ = static_cast<DeviceType>(row.getInt64(0));
  vendorId_ = static_cast<unsigned>(row.getInt64(1));
  productId_ = static_cast<unsigned>(row.getInt64(2));
  serialNumber_ = row.getText(3);
  accessRight_ = static_cast<DeviceRight>(row.getInt64(4));
  connected_ = row.getInt(5) != 0;
  vendorName_ = row.getText(6);
  productName_ = row.getText(7);
  description_ = row.getText(8);
  deviceSize_ = row.getInt64(9);
  userDescription_ = row.getText(10);
  deviceClass_ = row.getText(11);
  deviceData_ = row.getText(12);
  lastConnectTime_ = row.getText(13);
  if (deviceData_.empty()) updateDeviceData();
  return deviceType_ != DEVICE_TYPE_NONE;
}

bool QvpDevice::save(DbConnection& db) const {
  DbStatement statement = db.createStatement(SAVE_DEVICE_SQL);
  const bool saved =
      statement.setInt(1, static_cast<int32_t>(deviceType_)) && statement.setInt64(2, vendorId_) &&
      statement.setInt64(3, productId_) && statement.setText(4, serialNumber_.c_str()) &&
      statement.setInt(5, static_cast<int32_t>(accessRight_)) &&
      statement.setInt(6, connected_ ? 1 : 0) && statement.setText(7, vendorName_.c_str()) &&
      statement.setText(8, productName_.c_str()) && statement.setText(9, description_.c_str()) &&
      statement.setInt64(10, deviceSize_) && statement.setText(11, userDescription_.c_str()) &&
      statement.setText(12, deviceClass_.c_str()) && statement.setText(13, deviceData_.c_str()) &&
      statement.setText(14, lastConnectTime_.c_str()) && statement.execute();
  if (!saved) QLOG_ERROR("Failed to save device object");
  return saved;
}

bool QvpDevice::update(const DeviceString& line, bool keepRight) {
  // A line break inside a field would have split the device across two lines.
  if (DeviceString::hasLineBreak(line.c_str())) {
    QLOG_ERROR("Refusing a device line that holds a line break");
    return false;
  }
  FieldReader reader(line.str());
  std::string field;
  if (reader.next(field)) deviceType_ = static_cast<DeviceType>(parseHex(field));
  if (reader.next(field)) vendorId_ = parseHex(field);
  if (reader.next(field)) productId_ = parseHex(field);
  if (reader.next(field)) {
    str::trimString(field, WHITE_SPACE);
    serialNumber_ = field;
    if (deviceType_ == DEVICE_TYPE_INTERNAL_CARD_READER && serialNumber_.empty()) {
      serialNumber_ = g_generatedSerialNumberForInternalDevices;
    }
  }
  if (reader.next(field)) vendorName_ = field;
  if (reader.next(field)) productName_ = field;
  if (reader.next(field) && !keepRight) accessRight_ = static_cast<DeviceRight>(parseHex(field));
  reader.next(field);
  updateDeviceData();
  return reader.count() >= 7;
}

bool QvpDevice::operator==(const QvpDevice& other) const {
  return deviceType_ == other.deviceType_ && vendorId_ == other.vendorId_ && productId_ == other.productId_ &&
         serialNumber_ == other.serialNumber_;
}

void QvpDevice::setConnected(bool connected) {
  connected_ = connected;
  if (connected) DateTime(true).toString(lastConnectTime_, true, '-', ':');
}

int64_t QvpDevice::getDeviceSize() {
  if (deviceSize_ == 0) getMountPoint(false);
  return deviceSize_;
}

const std::vector<std::string>& QvpDevice::getMountPoint(bool refresh) {
  if (!isKextHandledDeviceType(deviceType_)) return mountPoints_;
  if (refresh) clearMountCaches();
  if (!mountPoints_.empty() || bsdNames_.empty()) return mountPoints_;

  struct statfs* fileSystems = nullptr;
  const int count = getmntinfo(&fileSystems, MNT_WAIT);
  if (count <= 0) {
    QLOG_ERROR("Failed to get mountpoints, errno: %d", errno);
    return mountPoints_;
  }
  int64_t size = 0;
  for (int i = 0; i < count; ++i) {
    for (const BsdName& name : bsdNames_) {
      if (name.name != fileSystems[i].f_mntfromname) continue;
      mountPoints_.emplace_back(fileSystems[i].f_mntonname);
      size += static_cast<int64_t>(fileSystems[i].f_bsize) * static_cast<int64_t>(fileSystems[i].f_blocks);
      QLOG_DEBUG("Found device mount point: %s -> %s", name.name.c_str(), fileSystems[i].f_mntonname);
      break;
    }
  }
  if (!mountPoints_.empty()) deviceSize_ = size;
  return mountPoints_;
}

const std::vector<uint32_t>& QvpDevice::getBsdDevices() {
  if (!bsdDevices_.empty()) return bsdDevices_;
  for (const std::string& mountPoint : getMountPoint(false)) {
    struct stat info;
    if (stat(mountPoint.c_str(), &info) != 0) {
      QLOG_ERROR("Failed to stat. errno: %d, %s", errno, strerror(errno));
      continue;
    }
    bsdDevices_.push_back(static_cast<uint32_t>(info.st_dev));
  }
  return bsdDevices_;
}

void QvpDevice::setBsdNames(const std::vector<BsdName>& names) {
  bsdNames_.clear();
  for (const BsdName& name : names) bsdNames_.emplace_back(normalisedBsdName(name.name), name.isWhole);
  if (!names.empty()) clearMountCaches();
}

void QvpDevice::addBsdName(const BsdName& name, bool replace) {
  if (replace) bsdNames_.clear();
  bsdNames_.emplace_back(normalisedBsdName(name.name), name.isWhole);
  clearMountCaches();
}

void QvpDevice::setDRDevicePath(const char* path) {
  if (path == nullptr) {
    drDevicePath_.clear();
  } else {
    drDevicePath_ = path;
  }
}

void QvpDevice::updateDeviceData() {
  otp_utils::getOtpDeviceCode(deviceType_, vendorId_, productId_, serialNumber_.c_str(), deviceData_);
}

// The volume numbers were found from the mount points, so they go with them.
void QvpDevice::clearMountCaches() {
  mountPoints_.clear();
  bsdDevices_.clear();
}

std::string QvpDevice::normalisedBsdName(const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : "/dev/" + name;
}

}  // namespace qvp

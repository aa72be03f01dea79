#include "src/base/rights/RightItem.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/DeviceString.h"
#include "src/base/DaemonGlobals.h"
#include "src/db/DbConnection.h"
#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"
#include "src/util/Logger.h"
#include "src/util/trusted_devices/DeviceSerial.h"

namespace qvp {

namespace {

constexpr char SAVE_RIGHT_SQL[] =
    "INSERT OR REPLACE INTO device_rights (device_type, vendor_id, product_id, serial_number, access_right, "
    "use_whitelist, file_types, ft_rule, user_sid, is_device_class, kind, policy_id) values "
    "(?,?,?,?,?,?,?,?,?,?,?,?);";

constexpr char DUMMY_TYPE[] = "dummy";

std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

long decimalOf(const char* text) { return text != nullptr ? strtol(text, nullptr, 10) : 0; }

unsigned hexOf(const char* text) { return text != nullptr ? static_cast<unsigned>(strtoul(text, nullptr, 16)) : 0; }

int compareCaseInsensitive(const std::string& left, const std::string& right) {
  return strcasecmp(left.c_str(), right.c_str());
}

std::string kindForOrder(const std::string& kind) { return kind.empty() ? RightItem::kPolicyKindDefault : kind; }

}  // namespace

RightItem::RightItem(DeviceType type, unsigned vendorId, unsigned productId, const char* serial, DeviceRight right,
                     bool useWhitelist, const char* userSid, bool isDeviceClass, const char* kind, unsigned policyId)
    : right_(right),
      deviceType_(type),
      vendorId_(vendorId),
      productId_(productId),
      serialNumber_(textOrEmpty(serial)),
      isDeviceClass_(isDeviceClass),
      useWhitelist_(useWhitelist),
      policyId_(policyId),
      userSid_(textOrEmpty(userSid)),
      kind_(textOrEmpty(kind)) {}

RightItem::RightItem(const char* type, const char* vendorId, const char* productId, const char* serial,
                     const char* right, const char* useWhitelist, const char* userSid, const char* isDeviceClass,
                     const char* kind, const char* policyId) {
  if (type == nullptr) QLOG_ERROR("Invalid parameter, device type");
  if (right == nullptr) {
    QLOG_ERROR("Invalid parameter, device right");
    right = "1";
  }
  right_ = static_cast<DeviceRight>(decimalOf(right));
  serialNumber_ = textOrEmpty(serial);
  useWhitelist_ = decimalOf(useWhitelist) != 0;
  userSid_ = textOrEmpty(userSid);
  isDeviceClass_ = decimalOf(isDeviceClass) == 1;
  kind_ = textOrEmpty(kind);
  policyId_ = static_cast<unsigned>(decimalOf(policyId));
  if (type != nullptr && strcmp(type, DUMMY_TYPE) == 0) return;
  deviceType_ = static_cast<DeviceType>(decimalOf(type));
  vendorId_ = hexOf(vendorId);
  productId_ = hexOf(productId);
}

RightItem::RightItem(const DbRowProxy& row)
    : right_(static_cast<DeviceRight>(row.getInt64(4))),
      deviceType_(static_cast<DeviceType>(row.getInt64(0))),
      vendorId_(static_cast<unsigned>(row.getInt64(1))),
      productId_(static_cast<unsigned>(row.getInt64(2))),
      serialNumber_(row.getText(3)),
      isDeviceClass_(row.getInt(9) != 0),
      useWhitelist_(row.getInt(5) != 0),
      policyId_(static_cast<unsigned>(row.getInt64(11))),
      userSid_(row.getText(8)),
      kind_(row.getText(10)) {}

int RightItem::matchDevice(DeviceType type, unsigned vendorId, unsigned productId, const char* serial,
                           const char* userSid) const {
  return matchDevice(type, vendorId, productId, td_utils::comparableSerial(serial), userSid);
}

int RightItem::matchDevice(DeviceType type, unsigned vendorId, unsigned productId,
                           const td_utils::ComparableSerial& serial, const char* userSid) const {
  if (deviceType_ != type) return 0;
  int score = 1;
  if (vendorId_ != 0) {
    if (vendorId_ != vendorId) return 0;
    score = 2;
  }
  if (productId_ != 0) {
    if (productId_ != productId) return 0;
    ++score;
  }
  if (!serialNumber_.empty() && serialNumber_ != "0") {
    // A device without a serial, or of blanks only, meets no serial condition.
    if (serial.length == 0) return 0;
    // Serials and ranges compare as the kernel extension compares them.
    const bool serialMatches =
        td_utils::isSerialRange(isDeviceClass_, serialNumber_.c_str(), serialNumber_.size())
            ? matchDeviceSerialRange(serialNumber_, serial)
            : td_utils::serialsMatch(serialNumber_.c_str(), serialNumber_.size(), serial);
    if (!serialMatches) return 0;
    score += type == DEVICE_TYPE_32 ? 2 : 1;
  }
  if (userSid != nullptr && *userSid != '\0' && !userSid_.empty()) {
    if (userSid_ != userSid) return 0;
    ++score;
  }
  return score;
}

bool RightItem::matchDeviceSerialRange(const std::string& range, const std::string& serial) {
  return matchDeviceSerialRange(range, td_utils::comparableSerial(serial.c_str()));
}

bool RightItem::matchDeviceSerialRange(const std::string& range, const td_utils::ComparableSerial& serial) {
  if (!td_utils::serialInRange(range.c_str(), range.size(), serial)) return false;
  QLOG_DEBUG("Matched range: %s, with serial: %s", range.c_str(), serial.text);
  return true;
}

bool RightItem::operator<(const RightItem& other) const {
  // Types order as signed numbers.
  if (deviceType_ != other.deviceType_) {
    return static_cast<int32_t>(deviceType_) < static_cast<int32_t>(other.deviceType_);
  }
  if (vendorId_ != other.vendorId_) return vendorId_ < other.vendorId_;
  if (productId_ != other.productId_) return productId_ < other.productId_;
  int order = compareCaseInsensitive(serialNumber_, other.serialNumber_);
  if (order != 0) return order < 0;
  order = compareCaseInsensitive(userSid_, other.userSid_);
  if (order != 0) return order < 0;
  order = compareCaseInsensitive(kindForOrder(kind_), kindForOrder(other.kind_));
  if (order != 0) return order < 0;
  return policyId_ < other.policyId_;
}

const char* RightItem::fieldWithBreak() const {
  if (DeviceString::hasFieldBreak(serialNumber_.c_str())) return "serial number";
  if (DeviceString::hasFieldBreak(userSid_.c_str())) return "user SID";
  if (DeviceString::hasFieldBreak(kind_.c_str())) return "kind";
  return nullptr;
}

bool RightItem::toStringForKext(std::string& out) const {
  out.clear();
  if (const char* field = fieldWithBreak()) {
    QLOG_ERROR("Refusing the rights line of (%x,%x,%x): its %s holds a tab or line break",
               static_cast<unsigned>(deviceType_), vendorId_, productId_, field);
    return false;
  }
  // The kernel extension knows the internal card reader by an empty serial.
  const bool hideSerial = deviceType_ == DEVICE_TYPE_INTERNAL_CARD_READER &&
                          serialNumber_ == g_generatedSerialNumberForInternalDevices;
  out = DeviceString::identityFields(deviceType_, vendorId_, productId_);
  if (!hideSerial) out += serialNumber_;
  char number[16];
  snprintf(number, sizeof(number), "\t%x", static_cast<unsigned>(right_));
  out += number;
  if (isDeviceClass_) out += "\t1";
  return true;
}

bool RightItem::save(DbConnection& db) const {
  DbStatement statement = db.createStatement(SAVE_RIGHT_SQL);
  if (statement.isNull()) {
    QLOG_ERROR("Failed to create right item insert statement");
    return false;
  }
  const bool saved = statement.setInt(1, static_cast<int32_t>(deviceType_)) && statement.setInt64(2, vendorId_) &&
                     statement.setInt64(3, productId_) && statement.setText(4, serialNumber_.c_str()) &&
                     statement.setInt(5, static_cast<int32_t>(right_)) && statement.setInt(6, useWhitelist_ ? 1 : 0) &&
                     statement.setText(7, "") && statement.setInt(8, 0) && statement.setText(9, userSid_.c_str()) &&
                     statement.setInt(10, isDeviceClass_ ? 1 : 0) && statement.setText(11, kind_.c_str()) &&
                     statement.setInt64(12, policyId_) && statement.execute();
  if (!saved) QLOG_ERROR("Failed to save right item");
  return saved;
}

bool RightItem::isDefaultKind() const { return kind_.empty() || kind_ == kPolicyKindDefault; }

}  // namespace qvp

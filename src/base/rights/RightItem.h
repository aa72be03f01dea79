#pragma once

#include <string>


#include "src/util/trusted_devices/DeviceRights.h"
#include "src/util/trusted_devices/DeviceSerial.h"
#include "src/util/trusted_devices/DeviceTypes.h"
#include "src/util/trusted_devices/PolicyKinds.h"

namespace qvp {

class DbConnection;
class DbRowProxy;

// One device-rights rule from the management server (or added by the agent): the
// right it grants to devices of a class, optionally narrowed to a vendor, product,
// serial number or serial range, user and policy kind.
class RightItem {
 public:
  // Policy kinds, compared as whole texts; an empty kind means the default kind.
  static constexpr const char* kPolicyKindDefault = qvp::kPolicyKindDefault;
  static constexpr const char* kPolicyKindOutsideNetwork = qvp::kPolicyKindOutsideNetwork;
  static constexpr const char* kTimedPolicyKindPrefix = qvp::kTimedPolicyKindPrefix;
  static constexpr const char* kPolicyKindDataTransfers = qvp::kPolicyKindDataTransfers;

  // Right 1, every number 0, every text empty.
  RightItem() = default;
  // A rule from parts; null texts count as empty.
  RightItem(DeviceType type, unsigned vendorId, unsigned productId, const char* serial, DeviceRight right,
            bool useWhitelist, const char* userSid, bool isDeviceClass, const char* kind, unsigned policyId);
  // A rule from the ten texts of a server rights item: type, right and policy id in
  // decimal, vendor and product ids in hexadecimal. A missing type or right is
  // logged and read as type 0 or right 1; the type "dummy" gives a rule that
  // matches nothing.
  RightItem(const char* type, const char* vendorId, const char* productId, const char* serial, const char* right,
            const char* useWhitelist, const char* userSid, const char* isDeviceClass, const char* kind,
            const char* policyId);
  // A rule from a row of "SELECT device_type, vendor_id, product_id, serial_number,
  // access_right, use_whitelist, file_types, ft_rule, user_sid, is_device_class,
  // kind, policy_id FROM device_rights".
  explicit RightItem(const DbRowProxy& row);

  // How well the rule fits the device: 0 for no match, otherwise 1 for the class,
  // 2 with the vendor, one more with the product, the serial bonus (2 for class 32,
  // else 1) and one more for a matching user. A serial other than empty or "0"
  // names the device's whole serial, compared as the kernel extension compares it
  // (td_utils::serialsMatch: cut to 63 characters, trimmed, ignoring case), or,
  // for a range (td_utils::isSerialRange: the range flag and a serial "r:low|high"
  // or "R:low|high"), a range holding it. A rule bound to a user is only told
  // apart from others when `userSid` is given and not empty.
  int matchDevice(DeviceType type, unsigned vendorId, unsigned productId, const char* serial,
                  const char* userSid) const;
  // The same with the device's serial already in the compared form, as a
  // decision over every rule makes it once.
  int matchDevice(DeviceType type, unsigned vendorId, unsigned productId, const td_utils::ComparableSerial& serial,
                  const char* userSid) const;
  // Whether `serial` lies within a range "r:low|high" or "R:low|high", as the
  // kernel extension decides it (td_utils::serialInRange: bounds of equal length;
  // the serial cut and trimmed, not empty, padded on the left with '0' to their
  // length and compared ignoring case).
  static bool matchDeviceSerialRange(const std::string& range, const std::string& serial);
  static bool matchDeviceSerialRange(const std::string& range, const td_utils::ComparableSerial& serial);

  // Type, vendor, product, serial and user (both ignoring case), kind (empty as
  // "0", ignoring case), policy id. Right and flags take no part.
  bool operator<(const RightItem& other) const;

  // The name of the first text field (serial number, user SID, kind) that holds a
  // tab or line break, null when none does. Such a rule cannot be carried as a
  // rights line to the kernel extension, so the rights policy refuses it.
  const char* fieldWithBreak() const;
  // The rule's line for the kernel extension: "%x\t%x\t%x\t%s\t%x", plus "\t1" for a
  // rule flagged as a range, which the kernel extension reads as the daemon does. A last guard: a rule with a field break (fieldWithBreak) is
  // refused (logged at ERROR) and `out` is left empty.
  bool toStringForKext(std::string& out) const;
  // Inserts or replaces the rule's row in `device_rights`.
  bool save(DbConnection& db) const;

  // Whether the kind is the default one (empty or "0").
  bool isDefaultKind() const;

  DeviceRight getRight() const { return right_; }
  DeviceType getDeviceType() const { return deviceType_; }
  unsigned getVendorId() const { return vendorId_; }
  unsigned getProductId() const { return productId_; }
  const std::string& getSerialNumber() const { return serialNumber_; }
  bool isDeviceClass() const { return isDeviceClass_; }
  bool useWhitelist() const { return useWhitelist_; }
  unsigned getPolicyId() const { return policyId_; }
  const std::string& getUserSid() const { return userSid_; }
  const std::string& getKind() const { return kind_; }

  void setSerialNumber(const std::string& serial) { serialNumber_ = serial; }

 private:
  DeviceRight right_ = DEVICE_RIGHT_ALLOW;
  DeviceType deviceType_ = DEVICE_TYPE_NONE;
  unsigned vendorId_ = 0;
  unsigned productId_ = 0;
  std::string serialNumber_;
  bool isDeviceClass_ = false;
  bool useWhitelist_ = false;
  unsigned policyId_ = 0;
  std::string userSid_;
  std::string kind_;
};

}  // namespace qvp

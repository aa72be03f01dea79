#pragma once
// One rights line as the daemon pushes it: device type, vendor id (0 = any),
// product id (0 = any), serial field, right, and possibly further fields,
// separated by TABs, numbers in hexadecimal. The serial field is empty or "0" for
// any serial; "r:" (or "R:") low "|" high for a serial range when the field after
// the right is "1", the range flag; or else a serial number that must name the
// device's whole serial. Serials and ranges are decided as the daemon's rule
// decides them (td_utils::serialsMatch, td_utils::serialInRange). The item
// validates its line, scores how well it matches a device and gives its right.

#include <libkern/c++/OSString.h>
#include <stdint.h>

#include "src/util/trusted_devices/DeviceRights.h"
#include "src/util/trusted_devices/DeviceSerial.h"
#include "src/util/trusted_devices/DeviceTypes.h"

class com_varnholt_driver_DeviceRightItem : public OSString {
  OSDeclareDefaultStructors(com_varnholt_driver_DeviceRightItem)

 public:
  // Builds the line "%x\t%x\t%x\t%s\t%x" (a null serial gives an empty field);
  // no validation.
  virtual bool init(DeviceType type, uint32_t vendorId, uint32_t productId, const char* serial, DeviceRight right);
  // Keeps a copy of the line; false when the line does not validate.
  virtual bool init(const char* line);
  using OSObject::init;

  void free() override;
  void release() const override;

  // True when the first three fields are numbers each ended by a TAB, the serial
  // field is ended by a TAB, and the right begins with a hexadecimal digit.
  bool validateRightString(const char* line) const;
  // The match score: 1 type only, 2 vendor or product fixed, 3 both fixed, each
  // plus 1 for a serial condition that is met; 0 for no match.
  int matchDevice(DeviceType type, uint32_t vendorId, uint32_t productId, const char* serial) const;
  // The same with the device's serial already in the compared form, as a
  // decision over every line makes it once.
  int matchDevice(DeviceType type, uint32_t vendorId, uint32_t productId,
                  const td_utils::ComparableSerial& serial) const;
  // Whether the serial lies in the range "r:low|high" or "R:low|high" that ends at
  // the field's TAB (td_utils::serialInRange: bounds of equal length and any
  // length, the serial cut and trimmed, not empty, left-padded with '0' to that
  // length, compared ignoring ASCII case); false without that TAB.
  bool matchSerialRange(const char* serialField, const char* serial) const;
  // The right after the fourth TAB; DEVICE_RIGHT_INVALID without one.
  DeviceRight getRight() const;
  DeviceType getDeviceType() const;
  // The line (no copy).
  const char* toString() const;
};

#pragma once
// The identity of the device behind one storage medium, with the few properties
// that the filter's decisions need. A plain value embedded in each storage filter;
// it holds no references and needs no lock.

#include <stdint.h>

#include "src/util/trusted_devices/DeviceTypes.h"

class DeviceInfo {
 public:
  // Texts hold at most this many characters and a terminating NUL.
  static const int kTextSize = 64;

  DeviceInfo();

  DeviceType getDeviceType() const { return deviceType_; }
  void setDeviceType(DeviceType type) { deviceType_ = type; }
  uint32_t getVendorId() const { return vendorId_; }
  void setVendorId(uint32_t vendorId) { vendorId_ = vendorId; }
  uint32_t getProductId() const { return productId_; }
  void setProductId(uint32_t productId) { productId_ = productId; }

  // The stored texts (no copy), valid as long as the record.
  const char* getSerialNumber() const { return serialNumber_; }
  const char* getVendorName() const { return vendorName_; }
  const char* getProductName() const { return productName_; }
  // Texts are kept with each tab, carriage return and line feed as a blank: they
  // become fields of the device's line (QVPStorageFilter's device data string).
  // The serial number is stored in the form rights rules compare serials in
  // (DeviceSerial.h): at most 63 characters, then blanks trimmed from both ends;
  // a null text empties the serial number.
  void setSerialNumber(const char* text);
  // A null text leaves the name unchanged; a length of 0 or less takes the whole
  // text, a positive one at most that many characters; at most 63 are kept.
  void setVendorName(const char* text, int length);
  void setProductName(const char* text, int length);

  uint64_t getDeviceSize() const { return deviceSize_; }
  void setDeviceSize(uint64_t size) { deviceSize_ = size; }
  bool isBurnable() const { return burnable_; }
  void setBurnable(bool burnable) { burnable_ = burnable; }
  bool doNotAttachIfAllowed() const { return doNotAttachIfAllowed_; }
  void setDoNotAttachIfAllowed(bool flag) { doNotAttachIfAllowed_ = flag; }
  bool isCoreStorageEncrypted() const { return coreStorageEncrypted_; }
  void setCoreStorageEncrypted(bool encrypted) { coreStorageEncrypted_ = encrypted; }
  // 0 not trusted, otherwise 2, 3 or 4.
  int32_t getTrustedLevel() const { return trustedLevel_; }
  void setTrustedLevel(int32_t level) { trustedLevel_ = level; }

 private:
  DeviceType deviceType_;
  uint32_t vendorId_;
  uint32_t productId_;
  char serialNumber_[kTextSize];
  char vendorName_[kTextSize];
  char productName_[kTextSize];
  uint64_t deviceSize_;
  bool burnable_;
  bool doNotAttachIfAllowed_;
  bool coreStorageEncrypted_;
  int32_t trustedLevel_;
};

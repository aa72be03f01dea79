#include "QVPDeviceController/DeviceInfo.h"

#include <libkern/libkern.h>

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void copyName(char* field, const char* text, int length) {
  if (text == nullptr) return;
  const size_t limit = length > 0 && length < DeviceInfo::kTextSize - 1 ? static_cast<size_t>(length)
                                                                        : DeviceInfo::kTextSize - 1;
  const size_t count = strnlen(text, limit);
  memcpy(field, text, count);
  memset(field + count, 0, DeviceInfo::kTextSize - count);
}

}  // namespace

DeviceInfo::DeviceInfo()
    : deviceType_(DEVICE_TYPE_NONE),
      vendorId_(0),
      productId_(0),
      deviceSize_(0),
      burnable_(false),
      doNotAttachIfAllowed_(false),
      coreStorageEncrypted_(false),
      trustedLevel_(0) {
  memset(serialNumber_, 0, sizeof(serialNumber_));
  memset(vendorName_, 0, sizeof(vendorName_));
  memset(productName_, 0, sizeof(productName_));
}

void DeviceInfo::setSerialNumber(const char* text) {
  memset(serialNumber_, 0, sizeof(serialNumber_));
  if (text == nullptr) return;
  // The cut to 63 characters comes before the trimming.
  size_t length = strnlen(text, kTextSize - 1);
  memcpy(serialNumber_, text, length);
  while (length > 0 && isTrimmed(serialNumber_[length - 1])) serialNumber_[--length] = '\0';
  if (length == 0) return;
  size_t start = 0;
  while (isTrimmed(serialNumber_[start])) ++start;
  if (start > 0) {
    memmove(serialNumber_, serialNumber_ + start, length - start);
    memset(serialNumber_ + length - start, 0, start);
  }
}

void DeviceInfo::setVendorName(const char* text, int length) { copyName(vendorName_, text, length); }

void DeviceInfo::setProductName(const char* text, int length) { copyName(productName_, text, length); }

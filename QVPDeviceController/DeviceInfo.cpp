#include "QVPDeviceController/DeviceInfo.h"

#include <libkern/libkern.h>

#include "src/util/trusted_devices/DeviceSerial.h"

static_assert(DeviceInfo::kTextSize == td_utils::kSerialTextSize,
              "the serial number is stored in the form rules compare it in");

namespace {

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

void DeviceInfo::setSerialNumber(const char* text) { td_utils::copyComparableSerial(serialNumber_, text); }

void DeviceInfo::setVendorName(const char* text, int length) { copyName(vendorName_, text, length); }

void DeviceInfo::setProductName(const char* text, int length) { copyName(productName_, text, length); }

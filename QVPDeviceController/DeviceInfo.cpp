#include "QVPDeviceController/DeviceInfo.h"

#include <libkern/libkern.h>

#include "src/util/trusted_devices/DeviceSerial.h"

static_assert(DeviceInfo::kTextSize == td_utils::kSerialTextSize,
              "the serial number is stored in the form rules compare it in");

namespace {

// The texts go into the tab-separated device line, one device a line: a tab or
// line break of the device's own would add fields or lines of its choosing.
void blankFieldBreaks(char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text[i] == '\t' || text[i] == '\r' || text[i] == '\n') text[i] = ' ';
  }
}

void copyName(char* field, const char* text, int length) {
  if (text == nullptr) return;
  const size_t limit = length > 0 && length < DeviceInfo::kTextSize - 1 ? static_cast<size_t>(length)
                                                                        : DeviceInfo::kTextSize - 1;
  const size_t count = strnlen(text, limit);
  memcpy(field, text, count);
  memset(field + count, 0, DeviceInfo::kTextSize - count);
  blankFieldBreaks(field, count);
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
  // Blanked before the compared form is taken, so a break at either end is
  // trimmed like a blank.
  char blanked[kTextSize] = {};
  if (text != nullptr) {
    const size_t count = strnlen(text, kTextSize - 1);
    memcpy(blanked, text, count);
    blankFieldBreaks(blanked, count);
  }
  td_utils::copyComparableSerial(serialNumber_, text != nullptr ? blanked : nullptr);
}

void DeviceInfo::setVendorName(const char* text, int length) { copyName(vendorName_, text, length); }

void DeviceInfo::setProductName(const char* text, int length) { copyName(productName_, text, length); }

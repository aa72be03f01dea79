#include "QVPDeviceController/DeviceRightItem.h"

#include <IOKit/IOLib.h>

#include "QVPDeviceController/MacKernelUtil.h"
#include "src/util/trusted_devices/DeviceSerial.h"

OSDefineMetaClassAndStructors(com_varnholt_driver_DeviceRightItem, OSString)

namespace {

const char kRightLineFormat[] = "%x\t%x\t%x\t%s\t%x";
const size_t kLocalLineSize = 90;

// Whether the line carries the range flag: a field "1" after the right, as the
// daemon writes it for a range rule. `rightField` is where the right begins.
bool hasRangeFlag(const char* rightField) {
  const char* tab = strchr(rightField, '\t');
  if (tab == nullptr) return false;
  const char* flag = tab + 1;
  return flag[0] == '1' && (flag[1] == '\0' || flag[1] == '\t');
}

}  // namespace

bool com_varnholt_driver_DeviceRightItem::init(DeviceType type, uint32_t vendorId, uint32_t productId,
                                               const char* serial, DeviceRight right) {
  const char* serialField = serial != nullptr ? serial : "";
  char local[kLocalLineSize];
  const int length = snprintf(local, sizeof(local), kRightLineFormat, static_cast<unsigned>(type), vendorId,
                              productId, serialField, static_cast<unsigned>(right));
  if (length < 0) return false;
  if (static_cast<size_t>(length) < sizeof(local)) return initWithCString(local);

  const size_t size = static_cast<size_t>(length) + 1;
  char* line = static_cast<char*>(IOMalloc(size));
  if (line == nullptr) return false;
  snprintf(line, size, kRightLineFormat, static_cast<unsigned>(type), vendorId, productId, serialField,
           static_cast<unsigned>(right));
  const bool initialised = initWithCString(line);
  IOFree(line, size);
  return initialised;
}

bool com_varnholt_driver_DeviceRightItem::init(const char* line) {
  if (!validateRightString(line)) return false;
  return initWithCString(line);
}

void com_varnholt_driver_DeviceRightItem::free() { OSString::free(); }

void com_varnholt_driver_DeviceRightItem::release() const { OSString::release(); }

bool com_varnholt_driver_DeviceRightItem::validateRightString(const char* line) const {
  if (line == nullptr) return false;
  const char* position = line;
  for (int field = 0; field < 3; ++field) {
    char* end = nullptr;
    strtoul(position, &end, 16);
    if (*end != '\t') return false;
    position = end + 1;
  }
  const char* serialEnd = strchr(position, '\t');
  if (serialEnd == nullptr) return false;
  return qvp_isxdigit(static_cast<unsigned char>(serialEnd[1])) != 0;
}

int com_varnholt_driver_DeviceRightItem::matchDevice(DeviceType type, uint32_t vendorId, uint32_t productId,
                                                     const char* serial) const {
  return matchDevice(type, vendorId, productId, td_utils::comparableSerial(serial));
}

int com_varnholt_driver_DeviceRightItem::matchDevice(DeviceType type, uint32_t vendorId, uint32_t productId,
                                                     const td_utils::ComparableSerial& serial) const {
  const char* position = getCStringNoCopy();
  char* end = nullptr;
  const unsigned long lineType = strtoul(position, &end, 16);
  if (static_cast<uint32_t>(lineType) != static_cast<uint32_t>(type) || *end == '\0') return 0;

  int score = 1;
  const unsigned long lineVendor = strtoul(end + 1, &end, 16);
  if (lineVendor != 0) {
    if (lineVendor != vendorId) return 0;
    score = 2;
  }
  if (*end == '\0') return 0;
  const unsigned long lineProduct = strtoul(end + 1, &end, 16);
  if (lineProduct != 0) {
    if (lineProduct != productId) return 0;
    score += 1;
  }
  if (*end == '\0') return score;

  const char* field = end + 1;
  const char* fieldEnd = strchr(field, '\t');
  if (fieldEnd == nullptr) return score;
  const size_t fieldLength = static_cast<size_t>(fieldEnd - field);
  if (fieldLength == 0 || (fieldLength == 1 && field[0] == '0')) return score;

  // Only a line flagged as a range reads its serial field as one, as the daemon
  // reads its rule.
  if (td_utils::isSerialRange(hasRangeFlag(fieldEnd + 1), field, fieldLength)) {
    return td_utils::serialInRange(field, fieldLength, serial) ? score + 1 : 0;
  }
  return td_utils::serialsMatch(field, fieldLength, serial) ? score + 1 : 0;
}

bool com_varnholt_driver_DeviceRightItem::matchSerialRange(const char* serialField, const char* serial) const {
  if (serialField == nullptr) return false;
  const char* fieldEnd = strchr(serialField, '\t');
  if (fieldEnd == nullptr) return false;
  return td_utils::serialInRange(serialField, static_cast<size_t>(fieldEnd - serialField), serial);
}

DeviceRight com_varnholt_driver_DeviceRightItem::getRight() const {
  const char* fourthTab = qvp_find_nth(getCStringNoCopy(), '\t', 4);
  if (fourthTab == nullptr) return DEVICE_RIGHT_INVALID;
  return static_cast<DeviceRight>(strtoul(fourthTab + 1, nullptr, 16));
}

DeviceType com_varnholt_driver_DeviceRightItem::getDeviceType() const {
  return static_cast<DeviceType>(strtoul(getCStringNoCopy(), nullptr, 16));
}

const char* com_varnholt_driver_DeviceRightItem::toString() const { return getCStringNoCopy(); }

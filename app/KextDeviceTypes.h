#pragma once

#include "src/util/trusted_devices/DeviceTypes.h"

namespace qvp {

// The storage classes that the kernel extension controls, in the order of the lines
// of a homogeneous rights text. Only these have mount points.
constexpr DeviceType KEXT_HANDLED_DEVICE_TYPES[] = {DEVICE_TYPE_USB_STORAGE, DEVICE_TYPE_FIREWIRE,
                                                    DEVICE_TYPE_INTERNAL_CD_DVD, DEVICE_TYPE_INTERNAL_CARD_READER,
                                                    DEVICE_TYPE_THUNDERBOLT_STORAGE};

inline bool isKextHandledDeviceType(DeviceType type) {
  for (const DeviceType handled : KEXT_HANDLED_DEVICE_TYPES) {
    if (handled == type) return true;
  }
  return false;
}

// The removable disks among them (optical discs aside): the devices whose
// volumes the agent lists for the file-authorization extension and on which it
// keeps the encrypted-USB application's files.
inline bool isRemovableDiskType(unsigned type) {
  return type != DEVICE_TYPE_INTERNAL_CD_DVD && isKextHandledDeviceType(static_cast<DeviceType>(type));
}

}  // namespace qvp

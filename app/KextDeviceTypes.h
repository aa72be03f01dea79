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

}  // namespace qvp

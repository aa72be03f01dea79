#pragma once

#include <DiscRecording/DiscRecording.h>

#include "src/util/trusted_devices/DeviceRights.h"

namespace qvp {
namespace dr {

// What to do with the disc in an optical drive.
enum DrDeviceOperation : int {
  DR_OPERATION_NONE = 0,
  DR_OPERATION_EJECT = 1,
  // Ejects only a disc that could be written (blank and appendable), so that
  // pressed and finished discs stay readable.
  DR_OPERATION_MAKE_READ_ONLY = 2,
};

// What the drive says of its disc.
enum MediaState : int {
  MEDIA_STATE_UNKNOWN = 0,        // no drive, or no media state in its status
  MEDIA_STATE_NOT_PRESENT = 1,    // no usable disc
  MEDIA_STATE_IN_TRANSITION = 2,  // the drive is still loading or reading the disc
  MEDIA_STATE_NOT_WRITABLE = 3,
  MEDIA_STATE_WRITABLE = 4,  // blank and appendable
};

// What a drive's right asks of its disc: a denied drive loses it, a read-only
// one (or one whose right the user sets) keeps only discs that cannot be written.
DrDeviceOperation operationForRight(DeviceRight right);

// Controls the disc in the drive at `registryPath` (a path in the I/O registry's
// service plane). True when the operation was carried out or had nothing to do.
bool controlDRDevice(const char* registryPath, DrDeviceOperation op);

MediaState mediaIsWritable(DRDeviceRef device);

// What controlDRDevice does between two looks at a disc still in transition;
// null restores the 200 ms pause.
void setTransitionRetryWait(void (*wait)());

}  // namespace dr
}  // namespace qvp

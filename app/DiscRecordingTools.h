#pragma once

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

// Controls the disc in the drive at `registryPath` (a path in the I/O registry's
// service plane). True when the operation was carried out or had nothing to do.
bool controlDRDevice(const char* registryPath, DrDeviceOperation op);

}  // namespace dr
}  // namespace qvp

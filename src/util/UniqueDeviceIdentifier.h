#pragma once

#include <string>

namespace pralvoni {
namespace base {

// The platform's hardware UUID ("IOPlatformUUID" of the I/O registry root), in
// upper case; empty when it cannot be read.
std::string GetUniqueDeviceIdentifier();

}  // namespace base
}  // namespace pralvoni

#pragma once

#include <string>

namespace qvp {
namespace system_info {

// A macOS version of at most two components ("10.13").
class MacOSVersion {
 public:
  // Keeps `text` up to, not including, its second '.'; a null text is empty.
  explicit MacOSVersion(const char* text);

  // Component by component, numerically where the texts differ. A version that
  // runs out of components first is neither less nor greater ("10" and "10.13").
  bool operator<(const MacOSVersion& other) const;
  bool operator==(const MacOSVersion& other) const { return version_ == other.version_; }
  const std::string& text() const { return version_; }

 private:
  std::string version_;
};

// Inline variables are initialised before any later definition in a file that
// includes this header, so other files' static objects may use them safely.
inline const MacOSVersion MAC_OSX_LEOPARD("10.5");
inline const MacOSVersion MAC_OSX_LION("10.7");
inline const MacOSVersion MAC_OSX_SIERRA("10.12");
inline const MacOSVersion MAC_OSX_HIGH_SIERRA("10.13");

// The running system's version, derived from the kernel release; "10.7" when the
// release cannot be read or makes no sense.
MacOSVersion getMacOSVersion();

}  // namespace system_info
}  // namespace qvp

#pragma once

namespace cf {

// What the content engine requires of its host.
class DlpAppServicesInterface {
 public:
  virtual ~DlpAppServicesInterface() = default;
};

}  // namespace cf

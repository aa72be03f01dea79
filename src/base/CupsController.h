#pragma once

#include "app/DeviceString.h"

namespace qvp {

class OptionsStore;
class RightsList;

// Printer rights through the local printing system. This build reaches no
// printing system: it hands on the printer lines of DeviceControlStandIn (none
// by default) and changes no printer.
class CupsController {
 public:
  // One pass over all printers; appends one device line per printer. True.
  bool syncPrinterRights(const RightsList& rights, OptionsStore& options, DeviceStrings& printers);
};

}  // namespace qvp

#include "src/base/CupsController.h"

#include <string>

#include "app/DeviceControlStandIn.h"

namespace qvp {

bool CupsController::syncPrinterRights(const RightsList& rights, OptionsStore& options, DeviceStrings& printers) {
  (void)rights;
  (void)options;
  for (const std::string& line : DeviceControlStandIn::instance().printerLines()) printers.emplace_back(line);
  return true;
}

}  // namespace qvp

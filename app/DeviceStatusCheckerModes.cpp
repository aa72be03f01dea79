#include "app/DeviceStatusChecker.h"

namespace qvp {

void DeviceStatusChecker::checkNetworkConnections(OptionsStore& options) { (void)options; }

void DeviceStatusChecker::checkOutsideHoursPolicies(QvpContext* context) { (void)context; }

void DeviceStatusChecker::outsideNetworkStatusCheck(QvpContext* context) { (void)context; }

void DeviceStatusChecker::checkTransfersPolicies(QvpContext* context) { (void)context; }

bool DeviceStatusChecker::rememberDisabledInterface(const std::string& name) {
  (void)name;
  return false;
}

}  // namespace qvp

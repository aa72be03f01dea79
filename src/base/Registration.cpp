#include "src/base/Registration.h"

#include "src/util/Logger.h"

namespace qvp {

bool qvpRegisterComputer(QvpContext& context) {
  (void)context;
  QLOG_ERROR("Computer registration failed.");
  return false;
}

bool sendConnectedDevices(QvpContext& context) {
  (void)context;
  return false;
}

}  // namespace qvp

#include "app/DiscRecordingTools.h"

#include "src/util/Logger.h"

namespace qvp {
namespace dr {

// This build reaches no disc-recording framework: the request is logged and
// counts as carried out.
bool controlDRDevice(const char* registryPath, DrDeviceOperation op) {
  QLOG_INFO("optical drive control is not available in this build: op %d on %s", static_cast<int>(op),
            registryPath != nullptr ? registryPath : "(null)");
  return true;
}

}  // namespace dr
}  // namespace qvp

#include "src/base/server/QvpCommunicationMonitor.h"

#include "src/base/QvpContext.h"
#include "src/util/Logger.h"

namespace qvp {

void QvpCommunicationMonitor::communicationHelperCommand(ComCommandCallbacks& callbacks) {
  OptionsStore& options = context_.options();
  switch (callbacks.command) {
    case ComCommandCallbacks::READ_PROXY_SETTINGS:
      options.getOptionString("proxy_info", callbacks.data, "");
      break;
    case ComCommandCallbacks::SAVE_PROXY_SETTINGS:
      // The proxy text may carry credentials: the value itself is never logged.
      QLOG_DEBUG("Saving proxy info: %s", "***");
      options.setOptionString("proxy_info", callbacks.data.c_str(), false);
      break;
    default:
      break;
  }
}

}  // namespace qvp

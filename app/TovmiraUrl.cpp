#include "app/TovmiraUrl.h"

#include "src/util/Logger.h"

namespace qvp {

void handleTovmiraUrl(const std::string& address, OptionsStore& options) {
  (void)options;
  QLOG_WARN("The encrypted-USB application is not kept in this build; address not used: %s", address.c_str());
}

}  // namespace qvp

#include "src/base/RizezeCommand.h"

#include "src/util/Logger.h"

namespace qvp {

const char RIZEZE_REQUEST_PREFIX[] = "rizeze auth_req\r\n";

bool rizezeCommand(const std::string& request, std::string& reply, QvpContext* context) {
  (void)context;
  reply.clear();
  if (request.compare(0, sizeof(RIZEZE_REQUEST_PREFIX) - 1, RIZEZE_REQUEST_PREFIX) != 0) return false;
  QLOG_WARN("Network-DLP verdict request of %zu bytes not handled: network DLP is not available", request.size());
  return false;
}

}  // namespace qvp

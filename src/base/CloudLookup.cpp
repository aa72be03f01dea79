#include "src/base/CloudLookup.h"

#include "src/util/Logger.h"

extern "C" int getMyQvpServerForId(const char* userCode, int* found, char* server, size_t serverSize, char* port,
                                   size_t portSize, unsigned* httpStatus, const char* lookupBase) {
  (void)userCode;
  (void)lookupBase;
  if (found) *found = 0;
  if (server && serverSize > 0) server[0] = '\0';
  if (port && portSize > 0) port[0] = '\0';
  if (httpStatus) *httpStatus = 0;
  QLOG_WARN("Cloud server lookup failed: no HTTP transport");
  return 0;
}

#pragma once

#include <cstddef>

// Asks the cloud lookup service which management server serves `userCode`.
// 1 when the service answered with a 2xx status (then `*found` tells whether it
// named a server and a port of at least 1), else 0. `lookupBase` may be null or
// empty. This build has no HTTP transport: the lookup always fails.
extern "C" int getMyQvpServerForId(const char* userCode, int* found, char* server, size_t serverSize, char* port,
                                   size_t portSize, unsigned* httpStatus, const char* lookupBase);

#pragma once

#include <cstddef>

// The cloud lookup of the management server for a customer's user code, in C
// style with a growing byte buffer, and a TCP connect with a time-out that the
// proxy reachability test uses.

extern "C" {

// Raw bytes, not NUL-terminated unless a NUL is appended.
struct autoBuffer {
  char* data;
  size_t length;
  size_t capacity;
};

// The system's HTTP proxy; both fields empty when there is none.
struct proxySetting {
  char host[128];
  char port[16];
};

// Asks the cloud lookup service which management server serves `userCode`.
// 1 when the service answered with a 2xx status (then `*found` tells whether it
// named a server and a port of at least 1), else 0. `lookupBase` may be null or
// empty. The service's certificate is verified against the system's CA store.
int getMyQvpServerForId(const char* userCode, int* found, char* server, size_t serverSize, char* port,
                        size_t portSize, unsigned* httpStatus, const char* lookupBase);
// The same, verifying against the PEM bundle `caFile` when it is not empty.
int getMyQvpServerForIdWithCaFile(const char* userCode, int* found, char* server, size_t serverSize, char* port,
                                  size_t portSize, unsigned* httpStatus, const char* lookupBase, const char* caFile);

// Fetches `url` into `buffer`; 0 (status in `*httpStatus`), the transfer's error
// code, or -1 without a transfer handle. `caFile` may be null or empty.
int downloadUrlToBuffer(const char* url, autoBuffer* buffer, const proxySetting* proxy, unsigned* httpStatus,
                        const char* caFile);
size_t curl_write_reply1(void* data, size_t size, size_t count, void* buffer);
// 1 with host and port of the system's HTTP proxy, 0 with both emptied.
int getHTTPSProxySetting(proxySetting* proxy);

const char* autoBufferInit(autoBuffer* buffer);
void autoBufferFree(autoBuffer* buffer);
void autoBufferAppend(autoBuffer* buffer, const void* data, size_t length);

// Resolves and connects a TCP socket, waiting at most 15 s; 0 with `*socket`
// set (blocking, reads and writes bounded to 15 s), else an error number and
// `*socket` = -1. Failures are printed to standard error, not logged.
int httpUtilOpenAndConnect(const char* host, const char* service, int* socket);
// Clears (`blocking` non-zero) or sets O_NONBLOCK; 0, -1 for a negative
// descriptor, else errno.
int httpUtilSetBlocking(int fd, int blocking);

}

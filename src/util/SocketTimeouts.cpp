#include "src/util/SocketTimeouts.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace qvp {

int setSocketTimeouts(int fd, std::chrono::milliseconds timeout) {
  const long long milliseconds = timeout.count();
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
  limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) return errno;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0) return errno;
  return 0;
}

}  // namespace qvp

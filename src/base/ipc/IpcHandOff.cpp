#include "src/base/ipc/IpcHandOff.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "src/util/Logger.h"

namespace qvp {

IpcHandOff::IpcHandOff(int fd, const IpcPeer& peer, std::string request, std::chrono::milliseconds timeout,
                       std::unique_ptr<IpcRequestSpool> spool)
    : fd_(fd), peer_(peer), request_(std::move(request)), timeout_(timeout), spool_(std::move(spool)) {}

IpcHandOff::~IpcHandOff() {
  if (fd_ >= 0) ::close(fd_);
}

int IpcHandOff::answer(const std::string& reply) {
  if (fd_ < 0) return EBADF;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout_;
  size_t written = 0;
  int error = 0;
  while (written < reply.size()) {
    const ssize_t sent = send(fd_, reply.data() + written, reply.size() - written, MSG_NOSIGNAL);
    if (sent >= 0) {
      written += static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      break;
    }
    // The connection does not block the serving loop; here the peer is waited
    // for, up to the time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      error = ETIMEDOUT;
      break;
    }
    pollfd writable{fd_, POLLOUT, 0};
    if (poll(&writable, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (error == ETIMEDOUT) {
    QLOG_WARN("reply dropped for peer %s: too slow, not read within %lld ms", ipcPeerText(peer_).c_str(),
              static_cast<long long>(timeout_.count()));
  } else if (error != 0) {
    QLOG_ERROR("send failed, errno: %d, %s", error, strerror(error));
  }
  ::close(fd_);
  fd_ = -1;
  return error;
}

}  // namespace qvp

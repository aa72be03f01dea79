#include "src/base/ipc/IpcHandOff.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"

namespace qvp {

IpcHandOff::IpcHandOff(int fd, const IpcPeer& peer, std::chrono::milliseconds timeout)
    : fd_(fd), peer_(peer), timeout_(timeout) {}

IpcHandOff::IpcHandOff(int fd, const IpcPeer& peer, std::string request, std::chrono::milliseconds timeout,
                       std::unique_ptr<IpcRequestSpool> spool)
    : IpcHandOff(fd, peer, timeout) {
  request_ = std::move(request);
  spool_ = std::move(spool);
  if (spool_) {
    size_ = spool_->size();
    // An unreadable spool is found again, and answered, by whoever judges it.
    beginning_ = spool_->beginning(BEGINNING_SIZE);
  } else {
    size_ = request_.size();
    beginning_ = request_.substr(0, BEGINNING_SIZE);
  }
}

std::unique_ptr<IpcHandOff> IpcHandOff::refused(int fd, const IpcPeer& peer, std::string beginning, uint64_t size,
                                                std::string refusal, std::chrono::milliseconds timeout) {
  std::unique_ptr<IpcHandOff> request(new IpcHandOff(fd, peer, timeout));
  beginning.resize(std::min(beginning.size(), BEGINNING_SIZE));
  request->beginning_ = std::move(beginning);
  request->size_ = size;
  request->refusal_ = std::move(refusal);
  return request;
}

IpcHandOff::~IpcHandOff() {
  if (fd_ >= 0) ::close(fd_);
}

void IpcHandOff::releaseRequest() {
  std::string().swap(request_);
  spool_.reset();
  held_.release();
}

int IpcHandOff::answer(const std::string& reply) {
  std::lock_guard<std::mutex> lock(answerMutex_);
  if (fd_ < 0) return EALREADY;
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
  // A peer that leaves its replies unread in a loop is counted.
  if (error == 0 || !ipcRefusalIsLogged(peer_.uid)) {
    // Nothing to tell, or counted for the user's summary line.
  } else if (error == ETIMEDOUT) {
    QLOG_WARN("reply dropped for peer %s: too slow, not read within %lld ms", ipcPeerText(peer_).c_str(),
              static_cast<long long>(timeout_.count()));
  } else {
    QLOG_ERROR("send failed for peer %s, errno: %d, %s", ipcPeerText(peer_).c_str(), error, strerror(error));
  }
  ::close(fd_);
  fd_ = -1;
  return error;
}

}  // namespace qvp

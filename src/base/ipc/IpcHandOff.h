#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "src/base/ipc/IpcRequestSpool.h"
#include "src/base/ipc/IpcServer.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// A whole request taken off the serving thread together with its connection,
// to be answered where it is judged. The connection is closed unanswered when
// the object goes without an answer.
class IpcHandOff : NonCopyable {
 public:
  // Takes over the non-blocking connection `fd`; a reply must be read within
  // `timeout`. A long request comes in `spool`, and `request` is then empty.
  IpcHandOff(int fd, const IpcPeer& peer, std::string request, std::chrono::milliseconds timeout,
             std::unique_ptr<IpcRequestSpool> spool = nullptr);
  ~IpcHandOff();

  const IpcPeer& peer() const { return peer_; }
  const std::string& request() const { return request_; }
  // The request when it was spooled; null when it is in request().
  const IpcRequestSpool* spool() const { return spool_.get(); }
  // Frees the request's text, or closes its spool, once it is no longer read.
  void releaseRequest() {
    std::string().swap(request_);
    spool_.reset();
  }

  // Sends `reply`, waiting for the peer to read it up to the time-out, and
  // closes the connection; 0 or the errno of what failed. Once only.
  int answer(const std::string& reply);

 private:
  int fd_;
  IpcPeer peer_;
  std::string request_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<IpcRequestSpool> spool_;
};

}  // namespace qvp

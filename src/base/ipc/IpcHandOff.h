#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "src/base/ipc/IpcHeldBytes.h"
#include "src/base/ipc/IpcRequestSpool.h"
#include "src/base/ipc/IpcServer.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// A request taken off the serving thread together with its connection, to be
// answered where it is judged: whole, or refused on its way (the server kept
// only its beginning, and it is to be answered without a judgement). The
// connection is closed unanswered when the object goes without an answer.
class IpcHandOff : NonCopyable {
 public:
  // How much of its beginning a request keeps for as long as it lives: what an
  // answer given without judging the request reads of it.
  static constexpr size_t BEGINNING_SIZE = size_t{64} << 10;

  // Takes over the non-blocking connection `fd`; a reply must be read within
  // `timeout`. A long request comes in `spool`, and `request` is then empty.
  IpcHandOff(int fd, const IpcPeer& peer, std::string request, std::chrono::milliseconds timeout,
             std::unique_ptr<IpcRequestSpool> spool = nullptr);
  // A request of `size` bytes refused on its way for `refusal`, of which
  // `beginning` was kept.
  static std::unique_ptr<IpcHandOff> refused(int fd, const IpcPeer& peer, std::string beginning, uint64_t size,
                                             std::string refusal, std::chrono::milliseconds timeout);
  ~IpcHandOff();

  const IpcPeer& peer() const { return peer_; }
  const std::string& request() const { return request_; }
  // The request when it was spooled; null when it is in request().
  const IpcRequestSpool* spool() const { return spool_.get(); }
  // Its first BEGINNING_SIZE bytes (all of a shorter one); kept until the object
  // goes, and safe to read while another thread judges the request.
  const std::string& beginning() const { return beginning_; }
  uint64_t size() const { return size_; }
  // Why the request was refused on its way; empty for a whole request.
  const std::string& refusal() const { return refusal_; }
  // When its connection was accepted: what its sender waits for runs from
  // then. The object's making unless set.
  std::chrono::steady_clock::time_point arrival() const { return arrival_; }
  void setArrival(std::chrono::steady_clock::time_point arrival) { arrival_ = arrival; }

  // The bytes the request holds for its user, counted until it is released.
  void holdFor(IpcHeldBytes::Claim claim) { held_ = std::move(claim); }
  // Frees the request's text, or closes its spool, once it is no longer read;
  // its bytes no longer count for its user. By whoever judges it.
  void releaseRequest();

  // Sends `reply`, waiting for the peer to read it up to the time-out, and
  // closes the connection; 0 or the errno of what failed. Any thread may call
  // it: the first call answers, a later one does nothing and gives EALREADY.
  int answer(const std::string& reply);

 private:
  IpcHandOff(int fd, const IpcPeer& peer, std::chrono::milliseconds timeout);

  std::mutex answerMutex_;
  int fd_;
  IpcPeer peer_;
  std::string request_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<IpcRequestSpool> spool_;
  std::string beginning_;
  uint64_t size_ = 0;
  std::string refusal_;
  std::chrono::steady_clock::time_point arrival_ = std::chrono::steady_clock::now();
  IpcHeldBytes::Claim held_;
};

}  // namespace qvp

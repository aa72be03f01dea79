#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "src/util/NonCopyable.h"

namespace qvp {

// The bytes that each user's unanswered requests hold, in memory or in a
// spool, from their first byte until their answer: a request still arriving on
// the serving thread, one waiting for a worker and one being judged all count,
// so that a user's bound holds however many requests wait. Any thread may call
// any operation.
class IpcHeldBytes : NonCopyable, public std::enable_shared_from_this<IpcHeldBytes> {
 public:
  // The bytes of one request, counted for its user until the claim is released
  // or destroyed; moves with the request wherever it is answered.
  class Claim : NonCopyable {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    ~Claim() { release(); }

    void add(size_t count);
    size_t bytes() const { return bytes_; }
    // Counts the bytes no longer; once only.
    void release();

   private:
    friend class IpcHeldBytes;
    Claim(std::shared_ptr<IpcHeldBytes> owner, uid_t uid) : owner_(std::move(owner)), uid_(uid) {}

    std::shared_ptr<IpcHeldBytes> owner_;
    uid_t uid_ = 0;
    size_t bytes_ = 0;
  };

  static std::shared_ptr<IpcHeldBytes> create();

  // A claim of `uid`, holding nothing yet.
  Claim claimFor(uid_t uid);
  size_t heldBy(uid_t uid) const;

 private:
  IpcHeldBytes() = default;
  void change(uid_t uid, size_t added, size_t removed);

  mutable std::mutex mutex_;
  std::map<uid_t, size_t> held_;
};

}  // namespace qvp

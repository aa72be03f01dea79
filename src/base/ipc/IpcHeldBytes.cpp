#include "src/base/ipc/IpcHeldBytes.h"

#include <utility>

namespace qvp {

IpcHeldBytes::Claim::Claim(Claim&& other) noexcept
    : owner_(std::move(other.owner_)), uid_(other.uid_), bytes_(other.bytes_) {
  other.bytes_ = 0;
}

IpcHeldBytes::Claim& IpcHeldBytes::Claim::operator=(Claim&& other) noexcept {
  if (this == &other) return *this;
  release();
  owner_ = std::move(other.owner_);
  uid_ = other.uid_;
  bytes_ = other.bytes_;
  other.bytes_ = 0;
  return *this;
}

void IpcHeldBytes::Claim::add(size_t count) {
  if (!owner_ || count == 0) return;
  owner_->change(uid_, count, 0);
  bytes_ += count;
}

void IpcHeldBytes::Claim::release() {
  if (owner_ && bytes_ != 0) owner_->change(uid_, 0, bytes_);
  bytes_ = 0;
  owner_.reset();
}

std::shared_ptr<IpcHeldBytes> IpcHeldBytes::create() { return std::shared_ptr<IpcHeldBytes>(new IpcHeldBytes()); }

IpcHeldBytes::Claim IpcHeldBytes::claimFor(uid_t uid) { return Claim(shared_from_this(), uid); }

size_t IpcHeldBytes::heldBy(uid_t uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = held_.find(uid);
  return found == held_.end() ? 0 : found->second;
}

void IpcHeldBytes::change(uid_t uid, size_t added, size_t removed) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t& held = held_[uid];
  held = held + added - removed;
  if (held == 0) held_.erase(uid);
}

}  // namespace qvp

#include "src/dlp/cap/ScanCache.h"

#include "src/util/Logger.h"

namespace qvp {

namespace {

// Above this many entries a lookup empties the cache, which keeps every bucket's
// linear search short.
constexpr std::uint64_t MAX_ITEMS_BEFORE_CLEAR = 300;

}  // namespace

std::uint64_t ScanCache::ItemHashFunc::operator()(const Item& item) const {
  std::uint64_t seed = 0;
  for (const char c : item.path) {
    const auto byte = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
    seed ^= byte + 0x9e3779b9u + (seed << 6) + (seed >> 2);
  }
  return seed;
}

ScanCache::Status ScanCache::verdictAfterScan(bool blocked, bool incomplete) {
  if (blocked) return STATUS_BLOCKED;
  return incomplete ? STATUS_NO_VERDICT : STATUS_ALLOWED;
}

ScanCache::ItemProxy::~ItemProxy() { release(); }

ScanCache::Status ScanCache::ItemProxy::getStatus() const {
  return mutex_ != nullptr ? item_->status : STATUS_NO_VERDICT;
}

void ScanCache::ItemProxy::setStatusAndUnlock(Status status) {
  if (mutex_ == nullptr) return;
  item_->status = status;
  release();
}

void ScanCache::ItemProxy::release() {
  if (mutex_ == nullptr) return;
  item_ = nullptr;
  mutex_->unlock();
  mutex_ = nullptr;
}

ScanCache::ItemProxy ScanCache::getStatus(const std::string& path, const long& mtime, const std::string& key) {
  const std::uint64_t count = table_.size();
  if (count > MAX_ITEMS_BEFORE_CLEAR) {
    QLOG_INFO("clearing scan cache, %d items exist", static_cast<int>(count));
    table_.clear();
  }

  bool inserted = false;
  Mutex* bucketMutex = nullptr;
  Item* entry = table_.insert(Item{path, mtime, STATUS_NO_VERDICT, key}, inserted, &bucketMutex);
  if (!inserted && (entry->mtime != mtime || entry->key != key)) {
    entry->status = STATUS_NO_VERDICT;
    entry->mtime = mtime;
    entry->key = key;
  }
  return ItemProxy(entry, bucketMutex);
}

void ScanCache::invalidate() { table_.clear(); }

void ScanCache::invalidateFile(const std::string& path) {
  if (path.empty() || !table_.erase(Item{path, 0, STATUS_NO_VERDICT, std::string()})) table_.clear();
}

ScanCache::DropResult ScanCache::tryInvalidateFile(const std::string& path) {
  using Table = cf::MultiSyncHashTable<Item, Mutex, ItemHashFunc>;
  switch (table_.tryErase(Item{path, 0, STATUS_NO_VERDICT, std::string()})) {
    case Table::TryEraseResult::ERASED:
      return DropResult::DROPPED;
    case Table::TryEraseResult::ABSENT:
      return DropResult::NO_ENTRY;
    case Table::TryEraseResult::BUCKET_BUSY:
      break;
  }
  return DropResult::BUSY;
}

}  // namespace qvp

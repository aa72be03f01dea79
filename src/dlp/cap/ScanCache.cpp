#include "src/dlp/cap/ScanCache.h"

#include <mutex>
#include <utility>

#include "src/util/Logger.h"

namespace qvp {

namespace {

// Above this many entries a lookup empties the cache, which keeps every bucket's
// linear search short.
constexpr std::uint64_t MAX_ITEMS_BEFORE_CLEAR = 300;

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return mtimeSeconds == other.mtimeSeconds && mtimeNanoseconds == other.mtimeNanoseconds &&
         ctimeSeconds == other.ctimeSeconds && ctimeNanoseconds == other.ctimeNanoseconds && size == other.size &&
         inode == other.inode && device == other.device;
}

FileIdentity FileIdentity::of(const struct stat& status) {
  FileIdentity identity;
  identity.mtimeSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  identity.mtimeNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  identity.ctimeSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
  identity.ctimeNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  return identity;
}

FileIdentity FileIdentity::ofPath(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return FileIdentity();
  return of(status);
}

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

ScanCache::ItemProxy::~ItemProxy() { release(STATUS_NO_VERDICT); }

void ScanCache::ItemProxy::setStatusAndUnlock(Status status) { release(status); }

void ScanCache::ItemProxy::release(Status status) {
  if (cache_ == nullptr) return;
  ScanCache* cache = cache_;
  cache_ = nullptr;
  status_ = STATUS_NO_VERDICT;
  cache->store(path_, ticket_, status);
}

ScanCache::ItemProxy ScanCache::getStatus(const std::string& path, const FileIdentity& identity,
                                          const Key& key, bool reuseVerdict,
                                          const std::function<bool()>& beforeWaiting,
                                          std::chrono::steady_clock::time_point waitUntil) {
  const std::uint64_t count = table_.size();
  if (count > MAX_ITEMS_BEFORE_CLEAR) {
    QLOG_INFO("clearing scan cache, %d items exist", static_cast<int>(count));
    invalidate();
  }

  const Item wanted{path, identity, STATUS_NO_VERDICT, key};
  Table::HashBucket& bucket = table_.bucketOf(wanted);
  std::unique_lock<Mutex> lock(bucket.mutex);
  bool announced = beforeWaiting == nullptr;
  for (;;) {
    Item* entry = Table::findLocked(bucket, wanted);
    if (entry == nullptr) entry = table_.insertLocked(bucket, wanted);
    const bool sameContent = entry->identity == identity && entry->key == key;
    if (reuseVerdict && sameContent) {
      if (entry->status != STATUS_NO_VERDICT) return ItemProxy(nullptr, std::string(), 0, entry->status);
      if (entry->inFlight) {
        if (!announced) {
          // Told without the bucket held: the caller may start a thread.
          announced = true;
          lock.unlock();
          const bool mayWait = beforeWaiting();
          lock.lock();
          if (!mayWait) return ItemProxy(nullptr, std::string(), 0, STATUS_NO_VERDICT, WaitOutcome::NOT_WAITED);
          continue;
        }
        if (std::chrono::steady_clock::now() >= waitUntil) {
          return ItemProxy(nullptr, std::string(), 0, STATUS_NO_VERDICT, WaitOutcome::TIMED_OUT);
        }
        // The same content is being judged: its verdict is this one's. The
        // bucket is free while this waits; the entry may be gone after.
        if (waitUntil == std::chrono::steady_clock::time_point::max()) {
          scanEnded_.wait(lock);
        } else {
          scanEnded_.wait_until(lock, waitUntil);
        }
        continue;
      }
    }
    // A newer ticket: a scan of another content still under way stores nothing.
    entry->identity = identity;
    entry->key = key;
    entry->status = STATUS_NO_VERDICT;
    entry->inFlight = true;
    entry->ticket = nextTicket_.fetch_add(1, std::memory_order_relaxed);
    return ItemProxy(this, path, entry->ticket, STATUS_NO_VERDICT);
  }
}

void ScanCache::store(const std::string& path, std::uint64_t ticket, Status status) {
  const Item wanted{path, FileIdentity(), STATUS_NO_VERDICT, std::string()};
  Table::HashBucket& bucket = table_.bucketOf(wanted);
  {
    std::lock_guard<Mutex> lock(bucket.mutex);
    Item* entry = Table::findLocked(bucket, wanted);
    if (entry == nullptr || !entry->inFlight || entry->ticket != ticket) return;
    entry->status = status;
    entry->inFlight = false;
  }
  scanEnded_.notify_all();
}

void ScanCache::invalidate() {
  table_.clear();
  scanEnded_.notify_all();
}

void ScanCache::invalidateFile(const std::string& path) {
  if (path.empty() || !table_.erase(Item{path, FileIdentity(), STATUS_NO_VERDICT, std::string()})) table_.clear();
  scanEnded_.notify_all();
}

ScanCache::DropResult ScanCache::tryInvalidateFile(const std::string& path) {
  DropResult result = DropResult::BUSY;
  switch (table_.tryErase(Item{path, FileIdentity(), STATUS_NO_VERDICT, std::string()})) {
    case Table::TryEraseResult::ERASED:
      result = DropResult::DROPPED;
      break;
    case Table::TryEraseResult::ABSENT:
      result = DropResult::NO_ENTRY;
      break;
    case Table::TryEraseResult::BUCKET_BUSY:
      break;
  }
  if (result == DropResult::DROPPED) scanEnded_.notify_all();
  return result;
}

}  // namespace qvp

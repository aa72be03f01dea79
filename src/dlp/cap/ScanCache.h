#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/dlp/cap/MultiSyncHashTable.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// The verdicts of files the content scanners have already judged, so that a file
// opened again unchanged, by the same process, is not scanned again. A lookup
// hands back its entry with the entry's bucket locked until the verdict is
// stored: two threads that meet the same file scan it once, the second waiting
// for the first one's verdict. Any thread may call any operation, but a thread
// holding a proxy must release it before its next lookup or invalidation (the
// bucket locks are not recursive).
class ScanCache : NonCopyable {
 public:
  enum Status : std::int32_t {
    STATUS_NO_VERDICT = 0,
    STATUS_ALLOWED = 1,
    STATUS_BLOCKED = 2,
  };

  struct Item {
    std::string path;  // identifies the entry
    std::int64_t mtime;  // the file's modification time in seconds when judged
    Status status;
    std::string key;  // the caller's key, the accessing process's name
  };

  // Hash of the path: the combining step of Boost's hash_combine applied per
  // byte, each byte read as a signed char, in 64-bit arithmetic; spelled out so
  // that the same path lands in the same bucket on every platform.
  struct ItemHashFunc {
    std::uint64_t operator()(const Item& item) const;
  };

  // An entry with its bucket locked. Read the verdict; when there is none, scan
  // and store it with setStatusAndUnlock. Letting the proxy go without storing
  // releases the bucket and leaves the entry without a verdict.
  class ItemProxy {
   public:
    ItemProxy(ItemProxy&& other) noexcept : item_(other.item_), mutex_(other.mutex_) {
      other.item_ = nullptr;
      other.mutex_ = nullptr;
    }
    ItemProxy(const ItemProxy&) = delete;
    ItemProxy& operator=(const ItemProxy&) = delete;
    ItemProxy& operator=(ItemProxy&&) = delete;
    ~ItemProxy();

    // The entry's verdict; STATUS_NO_VERDICT once the proxy has let go, since the
    // entry may then already be gone.
    Status getStatus() const;
    // Stores the verdict and releases the bucket; does nothing once released.
    void setStatusAndUnlock(Status status);

   private:
    friend class ScanCache;
    ItemProxy(Item* item, Mutex* mutex) : item_(item), mutex_(mutex) {}
    void release();

    Item* item_;
    Mutex* mutex_;
  };

  ScanCache() = default;

  // The verdict a front-end stores after a scan: blocked, allowed, or none for a
  // scan that let the file through with content unread, so that the next access
  // scans it again rather than trusting a partial reading.
  static Status verdictAfterScan(bool blocked, bool incomplete);

  // The entry of `path` with its bucket locked. An entry judged at another
  // modification time or for another key loses its verdict and takes the new
  // ones; a new entry has no verdict. More than 300 entries empty the cache first.
  ItemProxy getStatus(const std::string& path, const long& mtime, const std::string& key);

  // Forgets every verdict.
  void invalidate();
  // Forgets the verdict of `path`; forgets every verdict when `path` is empty or
  // has no entry.
  void invalidateFile(const std::string& path);

  enum class DropResult { DROPPED, NO_ENTRY, BUSY };
  // Forgets the verdict of `path` alone, without waiting: BUSY, and nothing
  // forgotten, while a scanner holds the entry's bucket (it may be waiting for
  // the caller); NO_ENTRY leaves every other verdict in place.
  DropResult tryInvalidateFile(const std::string& path);

 private:
  cf::MultiSyncHashTable<Item, Mutex, ItemHashFunc> table_;
};

}  // namespace qvp

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/util/NonCopyable.h"

namespace cf {

// A hash table with one lock per bucket, so that threads working on entries of
// different buckets never wait for each other. An entry is identified by its
// `path` member alone; `HashFunc` maps an item to the hash whose low five bits
// choose its bucket. Entries of a bucket keep their insertion order.
template <typename Item, typename MutexType, typename HashFunc>
class MultiSyncHashTable : qvp::NonCopyable {
 public:
  static constexpr std::size_t BUCKET_COUNT = 32;

  struct HashBucket {
    MutexType mutex;
    std::vector<Item> items;
  };

  // The entry with the path of `item`, appended as a copy of `item` when the
  // bucket has none (`inserted` tells which). With `heldMutex` the bucket stays
  // locked and its mutex is handed back there, so the caller may use the entry
  // until it unlocks; without it the bucket is unlocked before returning and the
  // pointer must not be followed.
  Item* insert(const Item& item, bool& inserted, MutexType** heldMutex) {
    HashBucket& bucket = bucketOf(item);
    bucket.mutex.lock();
    Item* entry = find(bucket, item);
    inserted = entry == nullptr;
    if (inserted) {
      bucket.items.push_back(item);
      itemCount_.fetch_add(1, std::memory_order_relaxed);
      entry = &bucket.items.back();
    }
    if (heldMutex != nullptr) {
      *heldMutex = &bucket.mutex;
    } else {
      bucket.mutex.unlock();
    }
    return entry;
  }

  // Removes the entry with the path of `item`; the later entries of its bucket
  // move up, keeping their order. False when there is none.
  bool erase(const Item& item) {
    HashBucket& bucket = bucketOf(item);
    bucket.mutex.lock();
    Item* entry = find(bucket, item);
    if (entry != nullptr) {
      bucket.items.erase(bucket.items.begin() + (entry - bucket.items.data()));
      itemCount_.fetch_sub(1, std::memory_order_relaxed);
    }
    bucket.mutex.unlock();
    return entry != nullptr;
  }

  enum class TryEraseResult { ERASED, ABSENT, BUCKET_BUSY };

  // erase without waiting: BUCKET_BUSY, and nothing done, while another thread
  // holds the bucket of `item`.
  TryEraseResult tryErase(const Item& item) {
    HashBucket& bucket = bucketOf(item);
    if (!bucket.mutex.tryLock()) return TryEraseResult::BUCKET_BUSY;
    Item* entry = find(bucket, item);
    if (entry != nullptr) {
      bucket.items.erase(bucket.items.begin() + (entry - bucket.items.data()));
      itemCount_.fetch_sub(1, std::memory_order_relaxed);
    }
    bucket.mutex.unlock();
    return entry != nullptr ? TryEraseResult::ERASED : TryEraseResult::ABSENT;
  }

  // For a caller that keeps an entry's bucket locked across several steps (and
  // may wait on it): the bucket of `item`, and the operations below, each
  // called with that bucket's mutex held.
  HashBucket& bucketOf(const Item& item) { return buckets_[HashFunc()(item) % BUCKET_COUNT]; }
  static Item* findLocked(HashBucket& bucket, const Item& item) { return find(bucket, item); }
  Item* insertLocked(HashBucket& bucket, const Item& item) {
    bucket.items.push_back(item);
    itemCount_.fetch_add(1, std::memory_order_relaxed);
    return &bucket.items.back();
  }

  // Empties the buckets one after the other, never holding two locks at once, so
  // it waits for whoever holds a bucket and cannot deadlock with them.
  void clear() {
    for (HashBucket& bucket : buckets_) {
      bucket.mutex.lock();
      itemCount_.fetch_sub(bucket.items.size(), std::memory_order_relaxed);
      bucket.items.clear();
      bucket.mutex.unlock();
    }
  }

  // The number of entries, read without a lock: exact once the writers are done,
  // possibly a moment behind while they work.
  std::uint64_t size() const { return itemCount_.load(std::memory_order_relaxed); }

 private:
  static Item* find(HashBucket& bucket, const Item& item) {
    for (Item& entry : bucket.items) {
      if (entry.path == item.path) return &entry;
    }
    return nullptr;
  }

  HashBucket buckets_[BUCKET_COUNT];
  std::atomic<std::uint64_t> itemCount_{0};
};

}  // namespace cf

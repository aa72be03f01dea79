#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "src/db/DbConnection.h"
#include "src/dlp/cap/FileInfo.h"
#include "src/util/NonCopyable.h"

namespace qvp {
class ScanCache;
}

namespace scan_persist {

// The discovery cache as a store of file records.
class IPersistentScanCache {
 public:
  virtual ~IPersistentScanCache() = default;
  // The record of the file as last cached, or none.
  virtual std::unique_ptr<IFileInfo> getInfo(const std::string& path) const = 0;
  virtual void setInfo(const IFileInfo& info) = 0;
  // Hashes the file ahead of background work; its record then carries the hash.
  virtual void priorityHashJob(const std::string& path) = 0;
};

// The process-wide discovery cache: what reading a file once has taught (time
// and size then, MIME type, MD5 of the content, OCR text of an image), kept in
// "discovery.db" in its folder, one `file_obj` row per path with the OCR text in
// a `file_obj_value` row. The database is opened when the cache is made; a
// database that cannot be opened makes every lookup find none and every write
// be lost (the database layer logs why). Lookups and writes may come from any
// thread: each statement holds the connection's lock.
//
// This build runs no discovery service: nothing fills the cache on its own and
// no hash job is run.
class PersistentScanCache : public IPersistentScanCache, qvp::NonCopyable {
 public:
  // A cache over "discovery.db" in `folder`. The process's own is instance().
  explicit PersistentScanCache(const std::string& folder);

  // The one cache over the settings folder, made at the first call and deleted
  // at process exit; never null.
  static PersistentScanCache* instance();
  // Stops the service of the cache when it was ever made.
  static void stopPersistentCacheService();
  // Makes the cache, when it was ever made, forget `cache` if it holds it: the
  // verdict cache's owner is going away.
  static void releaseScanCache(qvp::ScanCache* cache);

  // The record of `path` with its OCR text; paths compare exactly (case too).
  // Two rows of one path are logged, and the first is used.
  std::unique_ptr<IFileInfo> getInfo(const std::string& path) const override;
  // A record whose content has the MD5 `contentHash` (hexadecimal text), without
  // its OCR text; with several, the first (logged).
  std::unique_ptr<FileInfo> getBasicInfoByHash(const std::string& contentHash) const;
  // Stores a FileInfo (any other record is refused, logged): its row by row id,
  // or a new row when it has none, then its OCR text row: replaced, deleted when
  // the text became empty, added when there was none.
  void setInfo(const IFileInfo& info) override;
  // The row writes of setInfo. addRecord returns the new row id, 0 when the row
  // could not be added; updateRecord whether the statement completed. The hash
  // key written is the record's, or the file name's when the record has none.
  int64_t addRecord(const FileInfo& info);
  bool updateRecord(const FileInfo& info);
  // Deletes the records not scanned in the 7 days before `passStart` (UTC
  // "YYYY-MM-DD hh:mm:ss"), records never scanned included, with their value
  // rows. False, logged, when the records could not be deleted.
  bool removeStaleRecords(const std::string& passStart);

  // This build has no service to run: start and stop only record whether the
  // cache was asked to run, which isStarted tells.
  virtual void start() { started_ = true; }
  virtual void stop() { started_ = false; }
  bool isStarted() const { return started_; }
  // True once instance() has made the cache (and until it is deleted at exit).
  static bool exists();
  // Deletes the cache so that the next instance() makes a new one. For tests
  // that observe whether the cache gets made; nobody may hold the old one.
  static void deleteInstanceForTesting();

  // Hashes the file ahead of background work; here no job runs, so the hash never
  // becomes visible through getInfo.
  void priorityHashJob(const std::string& path) override;

  // The verdict cache of the content scanners, consulted and invalidated by the
  // cache's service; not owned, may be null.
  void setScanCache(qvp::ScanCache* cache) { scanCache_ = cache; }
  qvp::ScanCache* scanCache() const { return scanCache_; }

  // With a trailing '/'.
  const std::string& databaseFolder() const { return databaseFolder_; }
  // The connection to "discovery.db", for writers that group many records in one
  // transaction (begin and commit on the connection around them).
  qvp::DbConnection& database() { return database_; }

 private:
  static void deleteAtExit();
  // Replaces, deletes or adds the value rows of row `rowId` from `info`.
  void storeValueRows(int64_t rowId, const FileInfo& info);

  std::string databaseFolder_;
  // Statements change the connection, not the cache: lookups are const.
  mutable qvp::DbConnection database_;
  qvp::ScanCache* scanCache_ = nullptr;
  std::atomic<bool> started_{false};
};

}  // namespace scan_persist

#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "src/util/NonCopyable.h"

namespace qvp {
class ScanCache;
}

namespace scan_persist {

enum FileProperty {
  FILE_PROPERTY_ROW_ID = 0,
  FILE_PROPERTY_FILE_NAME = 1,
  FILE_PROPERTY_LAST_WRITE_TIME = 2,
  FILE_PROPERTY_FILE_SIZE = 3,
  FILE_PROPERTY_FILE_ATTRIBUTES = 4,
  FILE_PROPERTY_SCAN_COUNT = 5,
  FILE_PROPERTY_SCAN_DATE = 6,
  FILE_PROPERTY_OCR_TEXT = 7,
  FILE_PROPERTY_MIME_TYPE = 8,
  FILE_PROPERTY_CONTENT_HASH = 9,
};

// A cached file as a bag of text properties.
class IFileInfo {
 public:
  virtual std::string getProperty(FileProperty property) const = 0;
  virtual void setProperty(FileProperty property, const std::string& value) = 0;
  virtual bool operator==(const IFileInfo& other) const = 0;
  virtual ~IFileInfo() = default;
};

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

// The process-wide discovery cache. This build runs no discovery service: it
// caches no file, so every lookup finds none and no hash job is run.
class PersistentScanCache : public IPersistentScanCache, qvp::NonCopyable {
 public:
  // The one cache over the settings folder, made at the first call and deleted
  // at process exit; never null.
  static PersistentScanCache* instance();
  // Stops the service of the cache when it was ever made.
  static void stopPersistentCacheService();
  // Makes the cache, when it was ever made, forget `cache` if it holds it: the
  // verdict cache's owner is going away.
  static void releaseScanCache(qvp::ScanCache* cache);

  std::unique_ptr<IFileInfo> getInfo(const std::string& path) const override;
  void setInfo(const IFileInfo& info) override;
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

  const std::string& databaseFolder() const { return databaseFolder_; }

 private:
  explicit PersistentScanCache(const std::string& folder) : databaseFolder_(folder) {}
  static void deleteAtExit();

  std::string databaseFolder_;
  qvp::ScanCache* scanCache_ = nullptr;
  std::atomic<bool> started_{false};
};

}  // namespace scan_persist

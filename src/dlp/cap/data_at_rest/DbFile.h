#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvp {

class DbRowProxy;

// The key under which a path is looked up in the discovery tables: the CRC-32 of
// its bytes (zlib's, without a terminating zero), 0 for the empty path.
int64_t pathHashKey(const char* path, size_t length);
inline int64_t pathHashKey(const std::string& path) { return pathHashKey(path.data(), path.size()); }

// One file found on the local disk, as the data-at-rest jobs and the discovery
// cache keep it: path and its hash key, last write time and size, and the
// columns their tables add. A plain value: copies are deep.
class DbFile {
 public:
  explicit DbFile(uint64_t scanJobId = 0) : scanJobId_(static_cast<int64_t>(scanJobId)) {}

  // Takes `path` as the file name (with its hash key, device 0) and, when its
  // status can be read without following a final symbolic link, its modification
  // time and size. `length` is not consulted. True in every case: an unreadable
  // status keeps the time and size the record had, so a record read from a table
  // keeps the stored ones.
  bool updateWithData(const char* path, int length);
  // Takes `path` as the file name (with its hash key, device 0) and the time and
  // size of `status`; without a status the record carries no time and size 0, so
  // it never shows another file's.
  void updateWithStatus(const std::string& path, const struct stat* status);
  // Reads the 13 columns of a data-at-rest file query by position: id, hash_key,
  // file_name, last_write_time, file_size, device_number, file_attributes, owner,
  // content_hash, scan_count, scan_job_id, threat_count, scan_date. False, and
  // nothing read, for a row that is not there.
  bool updateFromDbRow(const DbRowProxy& row);

  int64_t rowId() const { return rowId_; }
  void setRowId(int64_t id) { rowId_ = id; }
  int64_t hashKey() const { return hashKey_; }
  void setHashKey(int64_t key) { hashKey_ = key; }
  const std::string& fileName() const { return fileName_; }
  void setFileName(const std::string& name) { fileName_ = name; }
  void clearFileName() { fileName_.clear(); }
  // The modification time in UTC, "YYYY-MM-DD hh:mm:ss", so that text order is
  // time order.
  const std::string& lastWriteTime() const { return lastWriteTime_; }
  void setLastWriteTime(const std::string& time) { lastWriteTime_ = time; }
  int64_t fileSize() const { return fileSize_; }
  void setFileSize(int64_t size) { fileSize_ = size; }
  int32_t device() const { return device_; }
  void setDevice(int32_t device) { device_ = device; }
  uint32_t attributes() const { return attributes_; }
  void setAttributes(uint32_t attributes) { attributes_ = attributes; }
  const std::string& owner() const { return owner_; }
  void setOwner(const std::string& owner) { owner_ = owner; }
  // MD5 of the content as hexadecimal text.
  const std::string& contentHash() const { return contentHash_; }
  void setContentHash(const std::string& hash) { contentHash_ = hash; }
  int32_t scanCount() const { return scanCount_; }
  void setScanCount(int32_t count) { scanCount_ = count; }
  int32_t threatCount() const { return threatCount_; }
  void setThreatCount(int32_t count) { threatCount_ = count; }
  int64_t scanJobId() const { return scanJobId_; }
  void setScanJobId(int64_t id) { scanJobId_ = id; }
  const std::string& scanDate() const { return scanDate_; }
  void setScanDate(const std::string& date) { scanDate_ = date; }
  const std::string& mimeType() const { return mimeType_; }
  void setMimeType(const std::string& type) { mimeType_ = type; }
  // Text recognised in an image.
  const std::string& ocrText() const { return ocrText_; }
  void setOcrText(const std::string& text) { ocrText_ = text; }

 private:
  void setPath(const std::string& path);

  int64_t rowId_ = 0;
  int64_t hashKey_ = 0;
  std::string fileName_;
  std::string lastWriteTime_;
  int64_t fileSize_ = 0;
  int32_t device_ = 0;
  uint32_t attributes_ = 0;
  std::string owner_;
  std::string contentHash_;
  int32_t scanCount_ = 0;
  int32_t threatCount_ = 0;
  int64_t scanJobId_ = 0;
  std::string scanDate_;
  std::string mimeType_;
  std::string ocrText_;
};

}  // namespace qvp

#include "src/dlp/cap/discovery/FileInfo.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "src/util/SafeOpen.h"

namespace scan_persist {

namespace {

// The number a stream extracts from the start of `text`: 0 when it does not
// start with one, the largest value when it is too large.
template <typename Number>
Number readNumber(const std::string& text) {
  std::istringstream stream(text);
  Number value = 0;
  stream >> value;
  return value;
}

// "YYYY-MM-DD hh:mm:ss.nnnnnnnnn" in UTC.
std::string changeTimeOf(const struct stat& status) {
  struct tm utc;
  const time_t seconds = status.st_ctim.tv_sec;
  if (gmtime_r(&seconds, &utc) == nullptr) return std::string();
  char text[48];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09ld", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(status.st_ctim.tv_nsec));
  return text;
}

}  // namespace

void FileInfo::updateFromPath(const std::string& path) {
  struct stat status;
  updateFromStatus(path, qvp::file_util::statusOfAnyLength(path, status) ? &status : nullptr);
}

void FileInfo::updateFromStatus(const std::string& path, const struct stat* status) {
  updateWithStatus(path, status);
  changeTime_ = status != nullptr ? changeTimeOf(*status) : std::string();
  inode_ = status != nullptr ? static_cast<uint64_t>(status->st_ino) : 0;
  // The column is 32 bits wide, as the device number is where the agent runs.
  setDevice(status != nullptr ? static_cast<int32_t>(status->st_dev) : 0);
}

void FileInfo::takeFileStatus(const FileInfo& other) {
  setLastWriteTime(other.lastWriteTime());
  setFileSize(other.fileSize());
  changeTime_ = other.changeTime_;
  inode_ = other.inode_;
  setDevice(other.device());
}

std::string FileInfo::getProperty(FileProperty property) const {
  switch (property) {
    case FILE_PROPERTY_ROW_ID:
      return std::to_string(static_cast<uint64_t>(rowId()));
    case FILE_PROPERTY_FILE_NAME:
      return fileName();
    case FILE_PROPERTY_LAST_WRITE_TIME:
      return lastWriteTime();
    case FILE_PROPERTY_FILE_SIZE:
      return std::to_string(static_cast<uint64_t>(fileSize()));
    case FILE_PROPERTY_FILE_ATTRIBUTES:
      return std::to_string(attributes());
    case FILE_PROPERTY_SCAN_COUNT:
      return std::to_string(static_cast<uint32_t>(scanCount()));
    case FILE_PROPERTY_SCAN_DATE:
      return scanDate();
    case FILE_PROPERTY_OCR_TEXT:
      return ocrText();
    case FILE_PROPERTY_MIME_TYPE:
      return mimeType();
    case FILE_PROPERTY_CONTENT_HASH:
      return contentHash();
    case FILE_PROPERTY_CHANGE_TIME:
      return changeTime_;
    case FILE_PROPERTY_INODE:
      return inode_ == 0 ? std::string() : std::to_string(inode_);
    case FILE_PROPERTY_DEVICE:
      return std::to_string(device());
  }
  return std::string();
}

void FileInfo::setProperty(FileProperty property, const std::string& value) {
  switch (property) {
    case FILE_PROPERTY_ROW_ID:
      setRowId(static_cast<int64_t>(readNumber<uint64_t>(value)));
      break;
    case FILE_PROPERTY_FILE_NAME:
      setFileName(value);
      break;
    case FILE_PROPERTY_LAST_WRITE_TIME:
      setLastWriteTime(value);
      break;
    case FILE_PROPERTY_FILE_SIZE:
      setFileSize(static_cast<int64_t>(readNumber<uint64_t>(value)));
      break;
    case FILE_PROPERTY_FILE_ATTRIBUTES:
      setAttributes(readNumber<uint32_t>(value));
      break;
    case FILE_PROPERTY_SCAN_COUNT:
      setScanCount(static_cast<int32_t>(readNumber<uint32_t>(value)));
      break;
    case FILE_PROPERTY_SCAN_DATE:
      setScanDate(value);
      break;
    case FILE_PROPERTY_OCR_TEXT:
      setOcrText(value);
      break;
    case FILE_PROPERTY_MIME_TYPE:
      setMimeType(value);
      break;
    case FILE_PROPERTY_CONTENT_HASH:
      setContentHash(value);
      break;
    case FILE_PROPERTY_CHANGE_TIME:
      changeTime_ = value;
      break;
    case FILE_PROPERTY_INODE:
      inode_ = readNumber<uint64_t>(value);
      break;
    case FILE_PROPERTY_DEVICE:
      setDevice(readNumber<int32_t>(value));
      break;
  }
}

bool FileInfo::operator==(const IFileInfo& other) const {
  return !changeTime_.empty() && other.getProperty(FILE_PROPERTY_CHANGE_TIME) == changeTime_ &&
         other.getProperty(FILE_PROPERTY_INODE) == getProperty(FILE_PROPERTY_INODE) &&
         other.getProperty(FILE_PROPERTY_DEVICE) == getProperty(FILE_PROPERTY_DEVICE) &&
         other.getProperty(FILE_PROPERTY_LAST_WRITE_TIME) == lastWriteTime() &&
         other.getProperty(FILE_PROPERTY_FILE_SIZE) == getProperty(FILE_PROPERTY_FILE_SIZE);
}

}  // namespace scan_persist

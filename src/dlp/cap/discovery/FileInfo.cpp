#include "src/dlp/cap/discovery/FileInfo.h"

#include <cstdint>
#include <sstream>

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

}  // namespace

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
  }
}

bool FileInfo::operator==(const IFileInfo& other) const {
  return other.getProperty(FILE_PROPERTY_LAST_WRITE_TIME) == lastWriteTime() &&
         other.getProperty(FILE_PROPERTY_FILE_SIZE) == getProperty(FILE_PROPERTY_FILE_SIZE);
}

}  // namespace scan_persist

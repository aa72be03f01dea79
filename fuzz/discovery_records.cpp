// The discovery cache's records as their properties' text sets them (the
// input's fields: a path, numbers as text, a MIME type, a hash, OCR text, a
// change time, an inode, and the times of the record and of a pass, which the
// agent always writes in their UTC form: a time column keeps a text that looks
// like a number as a number), stored in "discovery.db" and read back. A
// property reads back as it was set (numbers in their decimal form, which sets
// the same number again; an inode of 0 is unknown, the empty text); a stored
// record reads back by path and by hash with every property, matches the
// record stored exactly when its change time is known, and the clean-up of a
// pass keeps it exactly when its scan date is not before the week ahead of the
// pass start.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/DateTime.h"

namespace {

using scan_persist::FileInfo;
using scan_persist::FileProperty;

const int LAST_PROPERTY = scan_persist::FILE_PROPERTY_INODE;

// The input's fields, split at each 0xFF byte; text never holds a NUL, as no
// path, type, hash or recognised text does.
std::vector<std::string> fieldsOf(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      fields.emplace_back();
    } else if (data[i] != 0) {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  fields.resize(LAST_PROPERTY + 1);
  return fields;
}

// The UTC text of a time taken from the field's bytes (years 1970 to 9999), or
// the empty text for an empty field.
std::string timeOf(const std::string& field) {
  if (field.empty()) return field;
  uint64_t seconds = 0;
  for (const unsigned char byte : field) seconds = seconds * 31 + byte;
  timeval time = {};
  time.tv_sec = static_cast<time_t>(seconds % 253402300800ULL);
  std::string text;
  return qvp::DateTime(time).toString(text, false, '-', ':');
}

bool isTime(int property) {
  return property == scan_persist::FILE_PROPERTY_LAST_WRITE_TIME || property == scan_persist::FILE_PROPERTY_SCAN_DATE;
}

bool isNumber(int property) {
  return property == scan_persist::FILE_PROPERTY_ROW_ID || property == scan_persist::FILE_PROPERTY_FILE_SIZE ||
         property == scan_persist::FILE_PROPERTY_FILE_ATTRIBUTES ||
         property == scan_persist::FILE_PROPERTY_SCAN_COUNT || property == scan_persist::FILE_PROPERTY_INODE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static scan_persist::PersistentScanCache* cache = [] {
    qvp_fuzz::usePrivateRoot();
    return new scan_persist::PersistentScanCache(qvp_fuzz::rootedPath("/"));
  }();
  cache->database().executeUpdate("DELETE FROM file_obj; DELETE FROM file_obj_value;");

  std::vector<std::string> fields = fieldsOf(data, size);
  for (int property = 0; property <= LAST_PROPERTY; ++property) {
    if (property == 0 || isTime(property)) fields[property] = timeOf(fields[property]);
  }
  // Field i sets property i; the row id stays 0 so that the record is added.
  FileInfo info;
  for (int property = 1; property <= LAST_PROPERTY; ++property) {
    const FileProperty id = static_cast<FileProperty>(property);
    info.setProperty(id, fields[property]);
    const std::string text = info.getProperty(id);
    if (isNumber(property)) {
      const bool unknownInode = property == scan_persist::FILE_PROPERTY_INODE && text.empty();
      FUZZ_REQUIRE(unknownInode || (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos));
      FileInfo again;
      again.setProperty(id, text);
      FUZZ_REQUIRE(again.getProperty(id) == text);
    } else {
      FUZZ_REQUIRE(text == fields[property]);
    }
  }

  cache->setInfo(info);
  const std::unique_ptr<scan_persist::IFileInfo> byPath = cache->getInfo(info.fileName());
  FUZZ_REQUIRE(byPath);
  FUZZ_REQUIRE((*byPath == info) == !info.changeTime().empty());
  for (int property = 1; property <= LAST_PROPERTY; ++property) {
    const FileProperty id = static_cast<FileProperty>(property);
    FUZZ_REQUIRE(byPath->getProperty(id) == info.getProperty(id));
  }
  const std::unique_ptr<FileInfo> byHash = cache->getBasicInfoByHash(info.contentHash());
  FUZZ_REQUIRE(byHash && byHash->fileName() == info.fileName() && byHash->ocrText().empty());

  // Field 0 is the pass start of a clean-up.
  qvp::DateTime limit(fields[0].c_str());
  limit.addSeconds(-7L * 24 * 60 * 60);
  std::string limitText;
  limit.toString(limitText, false, '-', ':');
  FUZZ_REQUIRE(cache->removeStaleRecords(fields[0]));
  FUZZ_REQUIRE(static_cast<bool>(cache->getInfo(info.fileName())) == !(info.scanDate() < limitText));
  return 0;
}

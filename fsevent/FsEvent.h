#pragma once

#include <cstdint>
#include <string>

#include "src/util/DateTime.h"

namespace qvp {

class QvpDevice;

// One traced file operation, or a file-shaped event made by another producer
// (a content finding, an integrity failure). A plain copyable value.
class FsEvent {
 public:
  FsEvent() : time(true) {}

  // The size of the file, read once with lstat at the first call (0 when the
  // file cannot be read) unless it was set before.
  int64_t getFileSize() const;
  void setFileSize(int64_t size) { fileSize_ = size; }
  // The extension of the last path component without its dot; empty when there
  // is none or it is a single character.
  void getFileType(std::string& type) const;

  std::string path;
  // The events-log type: 6 modified, 8 renamed, 9 deleted, 24 to 27 encrypted-USB
  // application copies, other codes from other producers.
  int eventType = -1;
  int32_t deviceNumber = 0;
  int32_t userId = 0;
  int16_t mode = 0;
  int64_t timestamp = 0;
  std::string extraText;
  // The watched device the file lies on; not owned.
  const QvpDevice* device = nullptr;
  // When the event object was made.
  DateTime time;
  int32_t processId = 0;

 private:
  mutable int64_t fileSize_ = -1;
};

}  // namespace qvp

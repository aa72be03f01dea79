#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/util/DateTime.h"
#include "src/util/FileDescriptor.h"

namespace qvp {

class QvpDevice;

// The fixed start of a kernel file-system event record, little-endian: the type
// word (event type in the low 12 bits, flags above) and the id of the process
// that caused the event. Arguments follow, each a 2-byte type, a 2-byte length
// and that many bytes, and the record ends with the 2-byte marker 0xB33F.
// Records follow one another without alignment.
struct kfs_event {
  uint32_t type;
  uint32_t pid;
};

// One traced file operation, or a file-shaped event made by another producer
// (a content finding, an integrity failure). A plain copyable value.
class FsEvent {
 public:
  FsEvent() : time(true) {}

  // Parses the record that starts `offset` bytes into the read buffer at `record`
  // (`length` bytes were read) and advances `offset` past it. True when the event
  // is one to trace: a delete, rename or content change of a regular file with a
  // path, a device and a mode. Never reads at or past `length`. A record that the
  // buffer ends inside is cut: `offset` stays at its start, so that the caller can
  // complete it with the next read. An unknown event type sets `fatal`.
  bool parseEvent(const kfs_event* record, int& offset, long length, bool& fatal);
  // Type and path of an operation that the encrypted-USB application reported:
  // "0" a copy in (24, 26 from its offline log) of the first file, "1" a copy out
  // (25, 27 offline) to the second file, anything else a delete (9) of the second.
  void fromTovmira2Event(const std::string& operation, const std::string& fileName1, const std::string& fileName2,
                         bool offline);

  // The size of the file, read once with lstat at the first call (0 when the
  // file cannot be read) unless it was set before. A file that is read only
  // through its descriptor has the size it had when opened, or 0 without one.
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

  // A file that a local user named is read only as that user could open it: the
  // request's handler opens it and sets it here (shared by the event's copies,
  // closed with the last), and the hash and the shadow copy read it from this
  // descriptor, never from the path. The path is then only the file's name.
  void setOpenedFile(std::shared_ptr<const FileDescriptor> file, int64_t size);
  // A file that a user named but that could not be opened as that user: no
  // content of it is read at all.
  void withholdContent();
  // Whether the file's content may be read only from openedFile().
  bool readsOpenedFileOnly() const { return readsOpenedFileOnly_; }
  // The descriptor set by setOpenedFile; null when there is none.
  const std::shared_ptr<const FileDescriptor>& openedFile() const { return openedFile_; }

 private:
  std::shared_ptr<const FileDescriptor> openedFile_;
  bool readsOpenedFileOnly_ = false;
  mutable int64_t fileSize_ = -1;
};

}  // namespace qvp

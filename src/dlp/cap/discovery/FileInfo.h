#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "src/dlp/cap/data_at_rest/DbFile.h"

namespace scan_persist {

// The properties of a cached file that its readers see, by number; the numbers
// are also the attribute ids of the value rows of the discovery database.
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
  // What no user can set back, which tells a file replaced or rewritten with
  // its modification time and size kept: the change time, UTC
  // "YYYY-MM-DD hh:mm:ss.nnnnnnnnn", and the inode number (decimal). Empty when
  // unknown.
  FILE_PROPERTY_CHANGE_TIME = 10,
  FILE_PROPERTY_INODE = 11,
  // The device the file lies on (decimal), kept in the file row's device
  // column: the same inode on another volume is another file.
  FILE_PROPERTY_DEVICE = 12,
};

// The properties kept in value rows of the discovery database rather than in
// columns of its file rows.
constexpr FileProperty VALUE_ROW_PROPERTIES[] = {FILE_PROPERTY_OCR_TEXT, FILE_PROPERTY_CHANGE_TIME,
                                                 FILE_PROPERTY_INODE};

// A cached file as a bag of text properties.
class IFileInfo {
 public:
  virtual std::string getProperty(FileProperty property) const = 0;
  virtual void setProperty(FileProperty property, const std::string& value) = 0;
  virtual bool operator==(const IFileInfo& other) const = 0;
  virtual ~IFileInfo() = default;
};

// The discovery cache's record of a file: a DbFile seen through its properties,
// with the file's change time and inode. Numbers read and write as decimal
// text; the hash key, device, owner, threat count and scan job id have no
// property.
class FileInfo : public IFileInfo, public qvp::DbFile {
 public:
  FileInfo() = default;
  explicit FileInfo(const qvp::DbFile& file) : qvp::DbFile(file) {}

  // Takes `path` as the file name, with the modification time, size, change
  // time, inode and device of what it names now (a final link itself), also
  // below a path longer than PATH_MAX; none of them when its status cannot be
  // read.
  void updateFromPath(const std::string& path);
  // The same from the status `status` of the file at `path` (null: none).
  void updateFromStatus(const std::string& path, const struct stat* status);
  // Takes the modification time, size, change time, inode and device of `other`.
  void takeFileStatus(const FileInfo& other);

  // The empty text for a number outside the properties.
  std::string getProperty(FileProperty property) const override;
  // Numbers are read as a stream reads them (text that does not start with one
  // gives 0); a number outside the properties is ignored.
  void setProperty(FileProperty property, const std::string& value) override;
  // A file counts as unchanged while its modification time, size, change
  // time, inode and device are: true exactly when the other's are this one's
  // and this one's change time is known. A file rewritten or replaced, its
  // modification time and size set back or not, has another change time or
  // inode; a record that does not know its file's change time (stored before
  // it was kept) never counts as unchanged. Name and hash do not count: a
  // volume the user brings can hold other content under the same status, so
  // whoever decides by the record's content compares its hash as well.
  bool operator==(const IFileInfo& other) const override;

  const std::string& changeTime() const { return changeTime_; }
  void setChangeTime(const std::string& time) { changeTime_ = time; }
  uint64_t inode() const { return inode_; }
  void setInode(uint64_t inode) { inode_ = inode; }

  // The OCR text holds a decision: the text read in the image, or "---" when it
  // held none. An empty one means the image was never read (no engine at the
  // time) or its read failed: the image is to be read again.
  bool hasOcrDecision() const { return !ocrText().empty(); }
  // The OCR text covers only part of the image (pages past the cap, a page that
  // could not be read): a scan decided by it is incomplete.
  bool ocrIncomplete() const { return (attributes() & ATTRIBUTE_OCR_INCOMPLETE) != 0; }
  void setOcrIncomplete(bool incomplete) {
    setAttributes(incomplete ? attributes() | ATTRIBUTE_OCR_INCOMPLETE : attributes() & ~ATTRIBUTE_OCR_INCOMPLETE);
  }
  // OCR read this content and got no answer from it (not an image it could
  // decode, over its limits, the engine failing on every page): it is not read
  // again while the content stays the same.
  bool ocrUnreadable() const { return (attributes() & ATTRIBUTE_OCR_UNREADABLE) != 0; }
  void setOcrUnreadable(bool unreadable) {
    setAttributes(unreadable ? attributes() | ATTRIBUTE_OCR_UNREADABLE : attributes() & ~ATTRIBUTE_OCR_UNREADABLE);
  }
  // The bits of the stored attributes that mark incomplete OCR text and an
  // image OCR could not read; the cache sets no other.
  static constexpr uint32_t ATTRIBUTE_OCR_INCOMPLETE = 0x1;
  static constexpr uint32_t ATTRIBUTE_OCR_UNREADABLE = 0x2;

 private:
  std::string changeTime_;
  uint64_t inode_ = 0;
};

}  // namespace scan_persist

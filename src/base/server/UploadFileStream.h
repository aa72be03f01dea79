#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "src/util/NonCopyable.h"

namespace qvp {

// One local file read part by part for a multipart upload: parts of 512 KiB, the
// last one shorter (an empty file, or one of an exact multiple of 512 KiB, ends
// with an empty part). Nothing beyond the stream buffer is held in memory.
class UploadFileStream : NonCopyable {
 public:
  static constexpr uint64_t PART_SIZE = 524288;

  // A file that cannot be examined or opened is logged; the stream then has no
  // file and every part fails.
  explicit UploadFileStream(const std::string& path);
  ~UploadFileStream();

  // The path's text after its last '/'.
  const std::string& getFileName() const { return fileName_; }
  uint64_t getFileSize() const { return fileSize_; }
  // Positions the stream on part `part`; false without a file or past the last part.
  bool setPartToUpload(unsigned part);
  uint64_t getCurrentPartSize() const;
  // Up to `length` bytes of the current part; 0 once it is used up.
  size_t read(void* buffer, size_t length);

 private:
  FILE* file_ = nullptr;
  std::string fileName_;
  uint64_t fileSize_ = 0;
  uint64_t bytesRead_ = 0;
  unsigned part_ = 0;
};

}  // namespace qvp

// Skeleton.
#include "src/base/UploadFileStream.h"

namespace qvp {

UploadFileStream::UploadFileStream(const std::string& path) : fileName_(path) {}
UploadFileStream::~UploadFileStream() {
  if (file_ != nullptr) fclose(file_);
}
bool UploadFileStream::setPartToUpload(unsigned part) {
  (void)part;
  return false;
}
uint64_t UploadFileStream::getCurrentPartSize() const { return 0; }
size_t UploadFileStream::read(void* buffer, size_t length) {
  (void)buffer;
  (void)length;
  return 0;
}

}  // namespace qvp

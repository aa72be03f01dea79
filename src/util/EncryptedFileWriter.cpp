#include "src/util/EncryptedFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

EncryptedFileWriter::EncryptedFileWriter(const std::string& path, const DefaultQvpEncryptedStream::Key& key)
    : path_(path) {
  std::vector<char> pattern(path.begin(), path.end());
  static const char SUFFIX[] = ".tmp-XXXXXX";
  pattern.insert(pattern.end(), SUFFIX, SUFFIX + sizeof SUFFIX);
  descriptor_ = mkstemp(pattern.data());
  if (descriptor_ < 0) {
    QLOG_ERROR("Failed to create a temporary file beside: %s, errno: %d, %s", path.c_str(), errno, strerror(errno));
  } else {
    temporaryPath_ = pattern.data();
    file_.open(temporaryPath_, std::ios::out | std::ios::binary | std::ios::trunc);
  }
  encrypted_.reset(new DefaultQvpEncryptedStream(file_, key));
}

EncryptedFileWriter::~EncryptedFileWriter() { discard(); }

void EncryptedFileWriter::discard() {
  encrypted_.reset();
  if (file_.is_open()) file_.close();
  if (descriptor_ >= 0) {
    close(descriptor_);
    descriptor_ = -1;
  }
  if (!done_ && !temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  done_ = true;
}

bool EncryptedFileWriter::commit() {
  if (done_) return false;
  if (!isOpen() || !file_.is_open()) {
    discard();
    return false;
  }
  const bool encrypted = encrypted_->finalize() >= 0 && !encrypted_->bad();
  encrypted_.reset();
  file_.close();
  if (!encrypted || file_.fail()) {
    QLOG_ERROR("Failed to write file: %s", temporaryPath_.c_str());
    discard();
    return false;
  }
  if (fsync(descriptor_) != 0) {
    QLOG_ERROR("Failed to sync file: %s, errno: %d, %s", temporaryPath_.c_str(), errno, strerror(errno));
    discard();
    return false;
  }
  if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    QLOG_ERROR("Failed to rename %s to %s, errno: %d, %s", temporaryPath_.c_str(), path_.c_str(), errno,
               strerror(errno));
    discard();
    return false;
  }
  done_ = true;
  discard();
  file_util::syncFolder(folderOf(path_));
  return true;
}

bool EncryptedFileWriter::writeFile(const std::string& path, const std::string& content,
                                    const DefaultQvpEncryptedStream::Key& key) {
  EncryptedFileWriter writer(path, key);
  if (!writer.isOpen()) return false;
  writer.stream().write(content.data(), static_cast<std::streamsize>(content.size()));
  return writer.commit();
}

}  // namespace qvp

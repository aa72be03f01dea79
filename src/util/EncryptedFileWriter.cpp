#include "src/util/EncryptedFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {
// Owner only, the mode the temporary file is created with.
constexpr mode_t WRITTEN_FILE_MODE = 0600;
}  // namespace

EncryptedFileWriter::EncryptedFileWriter(const std::string& path, const DefaultQvpEncryptedStream::Key& key)
    : path_(path) {
  descriptor_ = file_util::createTemporaryBeside(path, temporaryPath_);
  if (descriptor_ < 0) {
    QLOG_ERROR("Failed to create a temporary file beside: %s, errno: %d, %s", path.c_str(), errno, strerror(errno));
  } else {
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

bool EncryptedFileWriter::seal() {
  if (sealed_) return true;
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
  sealed_ = true;
  return true;
}

const std::string& EncryptedFileWriter::sealedPath() const {
  static const std::string none;
  return sealed_ && !done_ ? temporaryPath_ : none;
}

bool EncryptedFileWriter::commit() {
  if (!seal()) return false;
  // The descriptor and the temporary file now belong to the replacement, which
  // closes the one and, on failure, removes the other.
  const int descriptor = descriptor_;
  const std::string temporaryPath = temporaryPath_;
  descriptor_ = -1;
  temporaryPath_.clear();
  file_util::ReplaceStep failedStep = file_util::ReplaceStep::NONE;
  if (!file_util::replaceWithTemporaryFile(descriptor, temporaryPath, path_, WRITTEN_FILE_MODE, &failedStep)) {
    const int error = errno;
    if (failedStep == file_util::ReplaceStep::RENAME) {
      QLOG_ERROR("Failed to rename %s to %s, errno: %d, %s", temporaryPath.c_str(), path_.c_str(), error,
                 strerror(error));
    } else {
      QLOG_ERROR("Failed to sync file: %s, errno: %d, %s", temporaryPath.c_str(), error, strerror(error));
    }
    discard();
    return false;
  }
  done_ = true;
  discard();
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

#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// Writes a stored file in the encrypted-stream format so that a reader only ever
// finds the old file or the complete new one: the content goes to a temporary file
// beside the target, which commit() finalizes, syncs and renames into place. A
// writer destroyed without a successful commit() removes its temporary file and
// leaves the target as it was.
class EncryptedFileWriter : NonCopyable {
 public:
  explicit EncryptedFileWriter(const std::string& path,
                               const DefaultQvpEncryptedStream::Key& key = DefaultQvpEncryptedStream::builtInKey());
  ~EncryptedFileWriter();

  // False when the temporary file could not be created; writes then fail.
  bool isOpen() const { return descriptor_ >= 0; }
  // Everything written here is encrypted into the temporary file, until seal().
  std::ostream& stream() { return *encrypted_; }
  // Finalizes the encryption and closes the stream, so that the whole new
  // content can be read at sealedPath() before it is put in place; nothing
  // more can be written. False (logged) on failure, the temporary file then
  // removed. For a content that is to replace the target only once it has
  // been found good.
  bool seal();
  // Where the sealed content waits; empty before seal() and after commit().
  const std::string& sealedPath() const;
  // Seals (when not done yet), syncs the temporary file and renames it over
  // the target. False (logged) on any failure, the target then unchanged.
  bool commit();

  // Writes `content` to `path` in one go, as above.
  static bool writeFile(const std::string& path, const std::string& content,
                        const DefaultQvpEncryptedStream::Key& key = DefaultQvpEncryptedStream::builtInKey());

 private:
  void discard();

  std::string path_;
  std::string temporaryPath_;
  int descriptor_ = -1;
  std::ofstream file_;
  std::unique_ptr<DefaultQvpEncryptedStream> encrypted_;
  bool sealed_ = false;
  bool done_ = false;
};

}  // namespace qvp

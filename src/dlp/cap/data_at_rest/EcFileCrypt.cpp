#include "src/dlp/cap/data_at_rest/EcFileCrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/FileWipe.h"
#include "src/dlp/cap/data_at_rest/ScopedFileDelete.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"
#include "src/util/Sha256.h"

namespace ec_crypt {

namespace {

const size_t READ_CHUNK = 4096;
const size_t WRITE_BUFFER = 8192;
// A new file is created, never one that exists, and never through a link.
const int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Only root sees an output until it is complete and has its final owner.
const mode_t CREATE_MODE = 0600;
// The permission bits that travel with the data: never setuid, setgid, sticky.
const mode_t CARRIED_MODE_BITS = 0777;

// A descriptor that is closed with its result checked where that counts, and
// closed quietly when an exception leaves the scope.
class OutputFile {
 public:
  explicit OutputFile(int descriptor) : descriptor_(descriptor) {}
  ~OutputFile() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  int get() const { return descriptor_; }
  bool closeChecked() {
    const int result = close(descriptor_);
    descriptor_ = -1;
    return result == 0;
  }

 private:
  int descriptor_;
};

[[noreturn]] void throwIo(int error, const char* text) { throw EcIOError(error, text); }

bool endsWithContainerSuffix(const std::string& name) {
  return name.size() >= EC_SUFFIX_LENGTH &&
         name.compare(name.size() - EC_SUFFIX_LENGTH, EC_SUFFIX_LENGTH, EC_ENCRYPTED_SUFFIX) == 0;
}

// A file with a second name is refused: the wipe overwrites the inode, which
// would destroy the content under every other name, and anyone can link a file
// of someone else into a folder that is scanned.
void refuseLinkedFile(const struct stat& status, const std::string& shownPath) {
  if (status.st_nlink <= 1) return;
  QLOG_ERROR("Refusing to encrypt %s: it has %u links", shownPath.c_str(), static_cast<unsigned>(status.st_nlink));
  throwIo(EMLINK, "Source file has more than one link");
}

// The output takes the owner, group and permission bits of the file it is made
// from, whatever the process's umask.
void carryOwnerAndMode(int descriptor, const struct stat& from, const std::string& shownPath) {
  struct stat created;
  int failed = fstat(descriptor, &created);
  if (failed == 0 && (created.st_uid != from.st_uid || created.st_gid != from.st_gid)) {
    failed = fchown(descriptor, from.st_uid, from.st_gid);
  }
  if (failed == 0) failed = fchmod(descriptor, from.st_mode & CARRIED_MODE_BITS);
  if (failed == 0) return;
  const int error = errno;
  QLOG_ERROR("Failed to set the owner and mode of %s: %u", shownPath.c_str(), error);
  throwIo(error, "Failed to set owner and permissions of destination file");
}

// A first chunk that begins with a container header: the file is a container.
bool startsWithContainerHeader(const uint8_t* chunk, long long length) {
  if (length < static_cast<long long>(EC_HEADER_SIZE_V3) + 1) return false;
  EcFileHeaderBase header;
  header.decodeBase(chunk);
  return header.magic == EC_FILE_MAGIC &&
         (header.version == EC_FILE_VERSION_2 || header.version == EC_FILE_VERSION_3) &&
         (header.headerSize == EC_HEADER_SIZE_V2 || header.headerSize == EC_HEADER_SIZE_V3);
}

// Which way a procedure's log line names a file that cannot be opened for
// reading: "%u %s" (encryption) or "%u,%s" (decryption, header inspection).
enum class OpenLine { SPACE, COMMA };

[[noreturn]] void failedToOpenSource(OpenLine line, const std::string& shownPath, const char* text) {
  const int error = errno;
  if (line == OpenLine::SPACE) {
    QLOG_ERROR("Failed to open source file for reading! %u %s", error, shownPath.c_str());
  } else {
    QLOG_ERROR("Failed to open source file for reading! %u,%s", error, shownPath.c_str());
  }
  throwIo(error, text);
}

// The folder that holds `path`, opened not through a final link; its failure
// is the procedure's failure to open the file.
int openFolderOf(const std::string& path, std::string& name, OpenLine line) {
  const int folder = qvp::file_util::openParentFolder(path, name);
  if (folder < 0) failedToOpenSource(line, path, "Failed to open source file for reading!");
  return folder;
}

// Writes a piece of output; a failure is logged with `logFormat` (one %u, the
// errno) and thrown with `text`.
void writeOrThrow(int descriptor, const uint8_t* data, uint64_t length, const char* logFormat, const char* text) {
  if (qvp::file_util::writeAllBytes(descriptor, data, static_cast<size_t>(length))) return;
  const int error = errno;
  QLOG_ERROR(logFormat, error);
  throwIo(error, text);
}

// Reads the next chunk; a failure is logged and thrown as a read error.
long long readOrThrow(int descriptor, uint8_t* chunk, size_t length) {
  const long long count = qvp::file_util::readUpTo(descriptor, chunk, length);
  if (count >= 0) return count;
  const int error = errno;
  QLOG_ERROR("Failed to read: %u", error);
  throwIo(error, "Failed to read");
}

}  // namespace

EcFileCrypt::EcFileCrypt() = default;
EcFileCrypt::~EcFileCrypt() = default;

void EcFileCrypt::encryptFile(const std::string& path, const EcKey& clientKey1, const EcKey* clientKey2) {
  std::string name;
  const qvp::FileDescriptor folder(openFolderOf(path, name, OpenLine::SPACE));
  encryptEntry(folder.get(), name, path, clientKey1, clientKey2);
}

void EcFileCrypt::encryptFile(int folder, const std::string& name, const EcKey& clientKey1, const EcKey* clientKey2) {
  encryptEntry(folder, name, name, clientKey1, clientKey2);
}

void EcFileCrypt::encryptEntry(int folder, const std::string& name, const std::string& shownPath,
                               const EcKey& clientKey1, const EcKey* clientKey2) {
  if (!provider_) provider_ = makeDefaultEncryptionProvider();

  // First pass: the header, with the plaintext's length and digests.
  EcFileHeaderV3 header;
  {
    struct stat status;
    const qvp::FileDescriptor plaintext(
        qvp::file_util::openRegularFileAt(folder, name.c_str(), O_RDONLY, &status, nullptr));
    if (!plaintext.valid()) failedToOpenSource(OpenLine::SPACE, shownPath, "Failed to open source file for reading!");
    refuseLinkedFile(status, shownPath);
    provider_->initEncryption(plaintext.get(), shownPath, header, clientKey1, clientKey2);
  }
  if (betweenPasses_) betweenPasses_();

  // Second pass: the body, from a file opened afresh under the same rules.
  struct stat plainStatus;
  const qvp::FileDescriptor plaintext(
      qvp::file_util::openRegularFileAt(folder, name.c_str(), O_RDONLY, &plainStatus, nullptr));
  if (!plaintext.valid()) failedToOpenSource(OpenLine::SPACE, shownPath, "Failed to open source file for reading");
  refuseLinkedFile(plainStatus, shownPath);

  const std::string containerName = name + EC_ENCRYPTED_SUFFIX;
  const std::string shownContainer = shownPath + EC_ENCRYPTED_SUFFIX;
  OutputFile container(openat(folder, containerName.c_str(), CREATE_FLAGS, CREATE_MODE));
  struct stat containerStatus;
  if (container.get() < 0 || fstat(container.get(), &containerStatus) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to open destination file for writing: %u %s", error, shownContainer.c_str());
    if (container.get() >= 0) unlinkat(folder, containerName.c_str(), 0);
    throwIo(error, "Failed to open destination file for writing");
  }
  ec_crypt_util::ScopedFileDelete guard(folder, containerName, containerStatus.st_dev, containerStatus.st_ino);

  uint8_t encodedHeader[EcFileHeaderV3::ENCODED_SIZE];
  header.encode(encodedHeader);
  if (!qvp::file_util::writeAllBytes(container.get(), encodedHeader, sizeof encodedHeader)) {
    const int error = errno;
    QLOG_ERROR("Failed to write to destination: %d, %s", error, strerror(error));
    throwIo(error, "Failed to write to destination file");
  }

  qvp::Sha256 sha256;
  uint64_t length = 0;
  uint8_t chunk[READ_CHUNK];
  uint8_t encrypted[WRITE_BUFFER];
  uint64_t produced = 0;
  for (bool firstChunk = true;; firstChunk = false) {
    const long long count = readOrThrow(plaintext.get(), chunk, sizeof chunk);
    if (firstChunk && startsWithContainerHeader(chunk, count)) {
      QLOG_ERROR("File is already encrypted!");
      throw EcCryptError(EC_INVALID_ARGUMENT, "File is already encrypted!");
    }
    if (count == 0) break;
    sha256.update(chunk, static_cast<size_t>(count));
    length += static_cast<uint64_t>(count);
    provider_->encryptUpdate(chunk, static_cast<uint64_t>(count), encrypted, produced);
    writeOrThrow(container.get(), encrypted, produced, "Failed to write: %u", "Failed to write to destination file");
  }
  provider_->encryptFinal(encrypted, produced);
  writeOrThrow(container.get(), encrypted, produced, "Failed to write: %u", "Failed to write to destination file");

  // The file may have changed since the first pass: the container must hold
  // exactly what its header describes before the plaintext may go.
  uint8_t digest[qvp::Sha256::DIGEST_LENGTH];
  if (!sha256.finalize(digest) || length != header.plainLength() || memcmp(digest, header.sha256, sizeof digest) != 0) {
    QLOG_ERROR("File changed while it was encrypted: %s", shownPath.c_str());
    throw EcIOError(EC_INTEGRITY_FAILURE, "File changed during encryption");
  }

  carryOwnerAndMode(container.get(), plainStatus, shownContainer);
  if (fsync(container.get()) != 0 || !container.closeChecked() || fsync(folder) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to sync destination file: %u %s", error, shownContainer.c_str());
    throwIo(error, "Failed to write to destination file");
  }
  guard.release();

  uint64_t seed = 0;
  provider_->randBytes(reinterpret_cast<uint8_t*>(&seed), sizeof seed);
  if (!ec_crypt_util::wipeFile(folder, name, seed, plainStatus.st_dev, plainStatus.st_ino)) {
    const int error = errno;
    QLOG_ERROR("Failed to wipe file: %u %s", error, shownPath.c_str());
    throwIo(error, "Failed to wipe file");
  }
}

void EcFileCrypt::decryptFile(const std::string& path, const EcKey& clientKey, bool addDecryptedSuffix) {
  std::string name;
  const qvp::FileDescriptor folder(openFolderOf(path, name, OpenLine::COMMA));
  decryptEntry(folder.get(), name, path, clientKey, addDecryptedSuffix);
}

void EcFileCrypt::decryptFile(int folder, const std::string& name, const EcKey& clientKey, bool addDecryptedSuffix) {
  decryptEntry(folder, name, name, clientKey, addDecryptedSuffix);
}

void EcFileCrypt::decryptEntry(int folder, const std::string& name, const std::string& shownPath,
                               const EcKey& clientKey, bool addDecryptedSuffix) {
  struct stat containerStatus;
  const qvp::FileDescriptor container(
      qvp::file_util::openRegularFileAt(folder, name.c_str(), O_RDONLY, &containerStatus, nullptr));
  if (!container.valid()) failedToOpenSource(OpenLine::COMMA, shownPath, "Failed to open source file for reading!");
  EcFileHeaderV3 header;
  const uint64_t headerLength = ec_crypt_util::readEncryptedFileHeader(container.get(), header);
  if (!ec_crypt_util::validEncryptedFileHeader(header, headerLength)) {
    QLOG_ERROR("File header incorrect, no decryption for: %s", shownPath.c_str());
    throw EcCryptError(EC_INVALID_ARGUMENT, "File header failed validation");
  }
  provider_ = makeDecryptionProvider(header);
  if (!provider_) {
    QLOG_ERROR("Failed to create decryption provider!");
    throw EcCryptError(EC_INVALID_ARGUMENT, "Failed to create decryption provider!");
  }
  provider_->initDecryption(header, headerLength, clientKey);
  const bool checkDigest = headerLength == EC_HEADER_SIZE_V3;

  std::string outputName = name;
  if (outputName.size() > EC_SUFFIX_LENGTH && endsWithContainerSuffix(outputName)) {
    outputName.resize(outputName.size() - EC_SUFFIX_LENGTH);
  }
  if (addDecryptedSuffix) outputName += EC_DECRYPTED_SUFFIX;
  const size_t folderLength = shownPath.size() - name.size();
  const std::string shownOutput = shownPath.substr(0, folderLength) + outputName;

  OutputFile output(openat(folder, outputName.c_str(), CREATE_FLAGS, CREATE_MODE));
  struct stat outputStatus;
  if (output.get() < 0 || fstat(output.get(), &outputStatus) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to open destination file for writing! %u, %s", error, shownOutput.c_str());
    if (output.get() >= 0) unlinkat(folder, outputName.c_str(), 0);
    throwIo(error, "Failed to open destination file for writing!");
  }
  ec_crypt_util::ScopedFileDelete guard(folder, outputName, outputStatus.st_dev, outputStatus.st_ino);

  qvp::Sha256 sha256;
  uint8_t chunk[READ_CHUNK];
  uint8_t decrypted[WRITE_BUFFER];
  uint64_t produced = 0;
  for (;;) {
    const long long count = readOrThrow(container.get(), chunk, sizeof chunk);
    if (count == 0) break;
    provider_->decryptUpdate(chunk, static_cast<uint64_t>(count), decrypted, produced);
    writeOrThrow(output.get(), decrypted, produced, "Failed to write file: %u", "Failed to write to file");
    if (checkDigest) sha256.update(decrypted, static_cast<size_t>(produced));
  }
  provider_->decryptFinal(decrypted, produced);
  writeOrThrow(output.get(), decrypted, produced, "Failed to write: %u", "Failed to write to file");
  if (checkDigest) {
    sha256.update(decrypted, static_cast<size_t>(produced));
    uint8_t digest[qvp::Sha256::DIGEST_LENGTH];
    if (!sha256.finalize(digest) || memcmp(digest, header.sha256, sizeof digest) != 0) {
      QLOG_ERROR("File integrity check failure during decryption: %s", shownPath.c_str());
      throw EcIOError(EC_INTEGRITY_FAILURE, "File integrity check failure during decryption");
    }
  }
  carryOwnerAndMode(output.get(), containerStatus, shownOutput);
  if (!output.closeChecked()) {
    const int error = errno;
    QLOG_ERROR("Failed to write file: %u", error);
    throwIo(error, "Failed to write to file");
  }
  guard.release();

  // The container goes only while its name still names the file decrypted.
  struct stat entry;
  if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != containerStatus.st_dev ||
      entry.st_ino != containerStatus.st_ino) {
    QLOG_ERROR("Failed to delete file: %u %s", ESTALE, shownPath.c_str());
  } else if (unlinkat(folder, name.c_str(), 0) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to delete file: %u %s", error, shownPath.c_str());
  }
}

std::unique_ptr<EcFileHeaderBase> EcFileCrypt::getEncryptionInfo(const std::string& path) {
  if (!endsWithContainerSuffix(path)) return nullptr;
  std::string name;
  const qvp::FileDescriptor folder(openFolderOf(path, name, OpenLine::COMMA));
  return headerOfEntry(folder.get(), name, path);
}

std::unique_ptr<EcFileHeaderBase> EcFileCrypt::getEncryptionInfo(int folder, const std::string& name) {
  if (!endsWithContainerSuffix(name)) return nullptr;
  return headerOfEntry(folder, name, name);
}

std::unique_ptr<EcFileHeaderBase> EcFileCrypt::headerOfEntry(int folder, const std::string& name,
                                                             const std::string& shownPath) {
  const qvp::FileDescriptor container(
      qvp::file_util::openRegularFileAt(folder, name.c_str(), O_RDONLY, nullptr, nullptr));
  if (!container.valid()) failedToOpenSource(OpenLine::COMMA, shownPath, "Failed to open source file for reading!");
  EcFileHeaderV3 header;
  const uint64_t headerLength = ec_crypt_util::readEncryptedFileHeader(container.get(), header);
  if (!ec_crypt_util::validEncryptedFileHeader(header, headerLength)) {
    QLOG_WARN("File header incorrect for: %s", shownPath.c_str());
    return nullptr;
  }
  return std::unique_ptr<EcFileHeaderBase>(new EcFileHeaderBase(header));
}

}  // namespace ec_crypt

#include "src/dlp/cap/data_at_rest/EcFileCrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/dlp/cap/data_at_rest/ContainerOutput.h"
#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/FileInUse.h"
#include "src/dlp/cap/data_at_rest/FileWipe.h"
#include "src/dlp/cap/data_at_rest/RetiredName.h"
#include "src/dlp/cap/data_at_rest/ScopedFileDelete.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"
#include "src/util/Sha256.h"
#include "src/util/StringUtils.h"

namespace ec_crypt {

namespace {

// Both directions read this much at a time; a stop is seen between blocks.
const size_t BLOCK = 65536;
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

[[noreturn]] void throwStopped() { throw EcIOError(EC_STOPPED, "Stopped before the end of the file"); }

// What an encryption action keeps between its runs: "container" the
// hexadecimal keyed digest of the container it made, and "wipe" once it began
// to destroy the file: the file and the private name it was moved to (see
// retiredFileText; earlier versions recorded "<device>:<inode>" and wiped the
// file under its own name).
const char RECORDED_CONTAINER[] = "container";
const char RECORDED_WIPE[] = "wipe";
// A file found written to once its name had gone, whose name a new file took
// meanwhile: it stays whole under its private name (see retiredFileText), and
// the next run encrypts it once no one writes to it.
const char RECORDED_KEPT[] = "kept";
const size_t DIGEST_TEXT_LENGTH = 32;

struct RecordedProgress {
  std::string containerDigest;
  bool wipeBegun = false;
  // The file whose wipe began (device, inode, size).
  struct stat wiped {};
  // Empty for a wipe that an earlier version began under the file's name.
  std::string privateName;
  // A whole file kept under a private name (empty when none), as recorded.
  std::string keptName;
  struct stat kept {};
};

RecordedProgress parseRecord(const EcFileCrypt::ActionRecord* record) {
  RecordedProgress progress;
  if (record == nullptr) return progress;
  progress.containerDigest = record->field(RECORDED_CONTAINER);
  if (progress.containerDigest.size() != DIGEST_TEXT_LENGTH) {
    progress.containerDigest.clear();
    return progress;
  }
  qvp::parseRetiredFile(record->field(RECORDED_KEPT), progress.kept, progress.keptName);
  const std::string wipe = record->field(RECORDED_WIPE);
  if (qvp::parseRetiredFile(wipe, progress.wiped, progress.privateName)) {
    progress.wipeBegun = true;
    return progress;
  }
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (sscanf(wipe.c_str(), "%llu:%llu", &device, &inode) == 2) {
    progress.wipeBegun = true;
    progress.wiped.st_dev = static_cast<dev_t>(device);
    progress.wiped.st_ino = static_cast<ino_t>(inode);
  }
  return progress;
}

void recordContainer(EcFileCrypt::ActionRecord* record, const std::string& digest) {
  if (record != nullptr) record->reset(RECORDED_CONTAINER, digest);
}

void recordWipe(EcFileCrypt::ActionRecord* record, const struct stat& file, const std::string& privateName) {
  if (record != nullptr) record->setField(RECORDED_WIPE, qvp::retiredFileText(file, privateName));
}

// The file under `privateName` is whole, and no wipe of it is under way.
void recordKept(EcFileCrypt::ActionRecord* record, const struct stat& file, const std::string& privateName) {
  if (record == nullptr) return;
  record->setField(RECORDED_WIPE, "");
  record->setField(RECORDED_KEPT, qvp::retiredFileText(file, privateName));
}

std::string digestText(const EcFileHeaderBase& header) {
  std::string text;
  qvp::str::hexEncode(header.md5, sizeof header.md5, text);
  return text;
}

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
         (header.version == EC_FILE_VERSION_2 || header.version == EC_FILE_VERSION_3 ||
          header.version == EC_FILE_VERSION_4) &&
         (header.headerSize == EC_HEADER_SIZE_V2 || header.headerSize == EC_HEADER_SIZE_V3);
}

// The body length of a plaintext of `length` bytes: padded to the next block,
// a whole block of padding when it ends on one.
uint64_t paddedLength(uint64_t length) { return (length / EC_IV_LENGTH + 1) * EC_IV_LENGTH; }

bool entryExists(int folder, const std::string& name) {
  struct stat status;
  return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

[[noreturn]] void integrityFailure(const std::string& shownPath) {
  QLOG_ERROR("%s: %s", EC_INTEGRITY_FAILURE_TEXT, shownPath.c_str());
  throw EcIOError(EC_INTEGRITY_FAILURE, EC_INTEGRITY_FAILURE_TEXT);
}

// Removes `name` when it still names the file `status` describes.
void removeIfSameFile(int folder, const std::string& name, const struct stat& status, const std::string& shownPath) {
  struct stat entry;
  if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != status.st_dev ||
      entry.st_ino != status.st_ino) {
    QLOG_ERROR("Failed to delete file: %u %s", ESTALE, shownPath.c_str());
  } else if (unlinkat(folder, name.c_str(), 0) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to delete file: %u %s", error, shownPath.c_str());
  }
}

// Whether the SHA-256 of the open file `descriptor` is `expected`.
bool sha256Matches(int descriptor, const uint8_t* expected) {
  qvp::Sha256 sha256;
  std::vector<uint8_t> chunk(BLOCK);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t count = qvp::file_util::readOpenFileAt(descriptor, reinterpret_cast<char*>(chunk.data()),
                                                         chunk.size(), offset);
    if (count < 0) return false;
    if (count == 0) break;
    sha256.update(chunk.data(), static_cast<size_t>(count));
    offset += static_cast<uint64_t>(count);
  }
  uint8_t digest[qvp::Sha256::DIGEST_LENGTH];
  return sha256.finalize(digest) && memcmp(digest, expected, sizeof digest) == 0;
}

// Feeds the open file `descriptor` whole into the provider's content MAC; the
// number of bytes read, or -1 on a read error.
long long feedContent(EcCryptProvider& provider, int descriptor) {
  std::vector<uint8_t> chunk(BLOCK);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t count = qvp::file_util::readOpenFileAt(descriptor, reinterpret_cast<char*>(chunk.data()),
                                                         chunk.size(), offset);
    if (count < 0) return -1;
    if (count == 0) return static_cast<long long>(offset);
    provider.contentUpdate(chunk.data(), static_cast<uint64_t>(count));
    offset += static_cast<uint64_t>(count);
  }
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

void EcFileCrypt::betweenBlocks(uint64_t done) {
  if (blockHook_) blockHook_(done);
  if (stopOrdered()) {
    QLOG_INFO("Stop requested: the file action ends before the end of the file");
    throwStopped();
  }
}

void EcFileCrypt::encryptFile(const std::string& path, const EcKey& clientKey1, const EcKey* clientKey2) {
  std::string name;
  const qvp::FileDescriptor folder(openFolderOf(path, name, OpenLine::SPACE));
  encryptEntry(folder.get(), name, path, clientKey1, clientKey2, nullptr);
}

void EcFileCrypt::encryptFile(int folder, const std::string& name, const EcKey& clientKey1, const EcKey* clientKey2,
                              ActionRecord* record) {
  encryptEntry(folder, name, name, clientKey1, clientKey2, record);
}

bool EcFileCrypt::isContainerOfThisAction(int folder, const std::string& containerName, const EcKey& clientKey,
                                          const std::string& recordedDigest) {
  std::string digest;
  return !recordedDigest.empty() && isCompleteContainer(folder, containerName, clientKey, -1, 0, &digest) &&
         digest == recordedDigest;
}

bool EcFileCrypt::isCompleteContainer(int folder, const std::string& containerName, const EcKey& clientKey,
                                      int plaintext, uint64_t length, std::string* digest) {
  struct stat status;
  const qvp::FileDescriptor container(
      qvp::file_util::openRegularFileAt(folder, containerName.c_str(), O_RDONLY, &status, nullptr));
  if (!container.valid()) return false;
  EcFileHeaderV3 header;
  try {
    const uint64_t headerLength = ec_crypt_util::readEncryptedFileHeader(container.get(), header);
    if (!ec_crypt_util::validEncryptedFileHeader(header, headerLength) || !EcCryptProvider::isVerifiedFormat(header)) {
      return false;
    }
    std::unique_ptr<EcCryptProvider> checker = makeDecryptionProvider(header);
    if (!checker) return false;
    checker->initDecryption(header, headerLength, clientKey);
    if (static_cast<uint64_t>(status.st_size) != headerLength + paddedLength(header.plainLength())) return false;
    if (digest != nullptr) *digest = digestText(header);
    if (plaintext < 0) return true;
    return header.plainLength() == length && feedContent(*checker, plaintext) == static_cast<long long>(length) &&
           checker->contentMatches(header);
  } catch (const EcError&) {
    return false;
  }
}

void EcFileCrypt::destroyPlaintext(int folder, const std::string& name, const std::string& shownPath,
                                   const struct stat& encrypted, ActionRecord* record,
                                   const struct stat* discardableContainer) {
  // A stop that came while the container was written and synced is seen
  // before a byte of the file is overwritten: both stay for the next run.
  if (stopOrdered()) {
    QLOG_INFO("Stop requested: %s stays beside its container for the next run", shownPath.c_str());
    throwStopped();
  }
  uint64_t seed = 0;
  provider_->randBytes(reinterpret_cast<uint8_t*>(&seed), sizeof seed);
  ec_crypt_util::WipeControl control;
  control.stop = stop_;
  control.beforeRetire = [&](const struct stat& file, const std::string& privateName) {
    recordWipe(record, file, privateName);
  };
  bool kept = false;
  control.keptRetired = [&](const struct stat& file, const std::string& privateName) {
    kept = true;
    recordKept(record, file, privateName);
  };
  if (ec_crypt_util::wipeUnchangedFile(folder, name, seed, encrypted, control)) return;
  const int error = errno;
  if (error == ECANCELED) throwStopped();
  if (error == EBUSY) {
    // Written to, or held open for writing, since it was encrypted: the file
    // stays as it is, and the container of what it held before goes, unless
    // a wipe begun earlier left the container the only whole copy, or the
    // file was kept under its private name (the next run compares the two).
    if (discardableContainer != nullptr && !kept) {
      removeIfSameFile(folder, name + EC_ENCRYPTED_SUFFIX, *discardableContainer, shownPath + EC_ENCRYPTED_SUFFIX);
    }
    throw EcIOError(EC_FILE_IN_USE, EC_FILE_IN_USE_TEXT);
  }
  // The data is in its container: the action did what it was asked to, and
  // the file is reported encrypted. What the wipe could not do is logged.
  QLOG_WARN("Failed to wipe file: %u %s", error, shownPath.c_str());
  errno = error;
}

bool EcFileCrypt::finishRetiredWipe(int folder, const std::string& name, const std::string& shownPath,
                                    const std::string& containerDigest, const std::string& privateName,
                                    const struct stat& expected, const EcKey& clientKey) {
  if (privateName.empty() || !entryExists(folder, privateName)) return false;
  const std::string containerName = name + EC_ENCRYPTED_SUFFIX;
  if (!isContainerOfThisAction(folder, containerName, clientKey, containerDigest)) {
    // The container this action made is gone or changed: the file it was the
    // copy of is not destroyed, and gets its name back.
    QLOG_WARN("%s: the container of its wipe is gone; the file gets its name back", shownPath.c_str());
    qvp::restoreName(folder, privateName, name);
    return false;
  }
  QLOG_WARN("%s: the wipe that an earlier run began is finished", shownPath.c_str());
  if (wipeRetired(folder, privateName, expected, shownPath)) return true;
  // Written to since its wipe began: whatever it holds stays, under its name,
  // beside the container, which is the only whole copy of the rest. When a
  // new file took the name, it stays under its private name, and the action
  // ends failed: neither copy can be told to be the file's.
  if (qvp::restoreName(folder, privateName, name) == EEXIST) {
    QLOG_ERROR("%s: written to during its wipe, it stays as %s beside its container", shownPath.c_str(),
               privateName.c_str());
    throwIo(EEXIST, "Failed to give the file its name back");
  }
  throw EcIOError(EC_FILE_IN_USE, EC_FILE_IN_USE_TEXT);
}

bool EcFileCrypt::wipeRetired(int folder, const std::string& privateName, const struct stat& expected,
                              const std::string& shownPath) {
  if (stopOrdered()) throwStopped();
  uint64_t seed = 0;
  provider_->randBytes(reinterpret_cast<uint8_t*>(&seed), sizeof seed);
  ec_crypt_util::WipeControl control;
  control.stop = stop_;
  if (ec_crypt_util::wipeRetiredFile(folder, privateName, seed, expected, control)) return true;
  const int error = errno;
  if (error == ECANCELED) throwStopped();
  if (error == EBUSY) return false;
  // The data is in its container: what the wipe could not do is logged.
  QLOG_WARN("Failed to wipe file: %u %s", error, shownPath.c_str());
  return true;
}

bool EcFileCrypt::resumeKeptFile(int folder, const std::string& name, const std::string& shownPath,
                                 const std::string& containerDigest, const std::string& keptName,
                                 const struct stat& kept, const EcKey& clientKey, std::string& sourceName) {
  if (keptName.empty() || !qvp::stillRetired(folder, keptName, kept)) return false;
  struct stat status;
  const qvp::FileDescriptor file(
      qvp::file_util::openRegularFileAt(folder, keptName.c_str(), O_RDONLY, &status, nullptr));
  if (!file.valid()) return false;
  if (qvp::writtenByAnother(file.get(), "Not encrypting", shownPath)) {
    throw EcIOError(EC_FILE_IN_USE, EC_FILE_IN_USE_TEXT);
  }
  const std::string containerName = name + EC_ENCRYPTED_SUFFIX;
  if (isCompleteContainer(folder, containerName, clientKey, file.get(), static_cast<uint64_t>(status.st_size)) &&
      isContainerOfThisAction(folder, containerName, clientKey, containerDigest)) {
    // What the container holds: the file only waited for its wipe.
    QLOG_WARN("%s: the file kept as %s is in its container: its wipe is finished", shownPath.c_str(),
              keptName.c_str());
    if (wipeRetired(folder, keptName, status, shownPath)) return true;
    throw EcIOError(EC_FILE_IN_USE, EC_FILE_IN_USE_TEXT);
  }
  // The file holds more than this action's container: the container goes
  // (the file is whole), and the file is encrypted from its private name.
  struct stat existing;
  if (isContainerOfThisAction(folder, containerName, clientKey, containerDigest) &&
      fstatat(folder, containerName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    removeIfSameFile(folder, containerName, existing, shownPath + EC_ENCRYPTED_SUFFIX);
  }
  QLOG_WARN("%s: the file kept as %s is encrypted now", shownPath.c_str(), keptName.c_str());
  sourceName = keptName;
  return false;
}

void EcFileCrypt::encryptEntry(int folder, const std::string& name, const std::string& shownPath,
                               const EcKey& clientKey1, const EcKey* clientKey2, ActionRecord* record) {
  if (!provider_) provider_ = makeDefaultEncryptionProvider();
  const std::string containerName = name + EC_ENCRYPTED_SUFFIX;
  const std::string shownContainer = shownPath + EC_ENCRYPTED_SUFFIX;
  const RecordedProgress recorded = parseRecord(record);
  // The file the action reads: the one under its name, or one that an earlier
  // run kept under its private name when a new file took the name.
  std::string sourceName = name;
  if (resumeKeptFile(folder, name, shownPath, recorded.containerDigest, recorded.keptName, recorded.kept, clientKey1,
                     sourceName)) {
    return;
  }
  if (finishRetiredWipe(folder, name, shownPath, recorded.containerDigest, recorded.privateName, recorded.wiped,
                        clientKey1)) {
    return;
  }

  struct stat before;
  const qvp::FileDescriptor plaintext(
      qvp::file_util::openRegularFileAt(folder, sourceName.c_str(), O_RDONLY, &before, nullptr));
  if (!plaintext.valid()) {
    // An earlier run of this action that placed its container and removed the
    // file's name before it ended has done the work. Any other container under
    // that name, however well it verifies, is not this file's.
    const int error = errno;
    if (error == ENOENT && isContainerOfThisAction(folder, containerName, clientKey1, recorded.containerDigest)) {
      QLOG_WARN("%s is encrypted already: the container this action made is in place", shownPath.c_str());
      return;
    }
    errno = error;
    failedToOpenSource(OpenLine::SPACE, shownPath, "Failed to open source file for reading!");
  }
  refuseLinkedFile(before, shownPath);

  // A wipe that an earlier version began under the file's own name, cut short
  // by a stop or a kill, left it part overwritten beside the container this
  // action made: it is finished.
  if (recorded.wipeBegun && recorded.privateName.empty() && before.st_dev == recorded.wiped.st_dev &&
      before.st_ino == recorded.wiped.st_ino &&
      isContainerOfThisAction(folder, containerName, clientKey1, recorded.containerDigest)) {
    QLOG_WARN("%s: the wipe that an earlier run began is finished", shownPath.c_str());
    destroyPlaintext(folder, name, shownPath, before, record, nullptr);
    return;
  }

  // No more than the size it had when opened is read: a file that grows all
  // the while cannot keep the action going, and is found changed at the end.
  const uint64_t openedSize = static_cast<uint64_t>(before.st_size);
  const auto nextPiece = [&](uint64_t done) {
    return static_cast<size_t>(std::min<uint64_t>(BLOCK, openedSize - done));
  };
  std::vector<uint8_t> chunk(BLOCK);
  std::vector<uint8_t> encrypted(BLOCK + EC_IV_LENGTH);
  long long count = readOrThrow(plaintext.get(), chunk.data(), nextPiece(0));
  if (startsWithContainerHeader(chunk.data(), count)) {
    QLOG_ERROR("File is already encrypted!");
    throw EcCryptError(EC_INVALID_ARGUMENT, "File is already encrypted!");
  }

  if (entryExists(folder, containerName)) {
    std::string digest;
    if (isCompleteContainer(folder, containerName, clientKey1, plaintext.get(), static_cast<uint64_t>(before.st_size),
                            &digest)) {
      // An interrupted run placed the container; only the wipe was left.
      QLOG_WARN("%s was encrypted by an earlier run: its plaintext goes now", shownPath.c_str());
      recordContainer(record, digest);
      struct stat existing;
      const bool known = fstatat(folder, containerName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
      destroyPlaintext(folder, sourceName, shownPath, before, record, known ? &existing : nullptr);
      return;
    }
    struct stat existing;
    if (!recorded.wipeBegun && isContainerOfThisAction(folder, containerName, clientKey1, recorded.containerDigest) &&
        fstatat(folder, containerName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      // This action's own container of what the file held when a stop came
      // before its wipe: the file changed since, so the container goes and the
      // file is encrypted anew. Once a wipe began, the container is the only
      // whole copy, and stays.
      QLOG_WARN("%s changed after this action's container was made: it is encrypted again", shownPath.c_str());
      removeIfSameFile(folder, containerName, existing, shownContainer);
    } else {
      QLOG_ERROR("Failed to open destination file for writing: %u %s", EEXIST, shownContainer.c_str());
      throwIo(EEXIST, "Failed to open destination file for writing");
    }
  }
  // A process that holds the file open for writing, or maps it, would go on
  // writing into a file that has lost its name: refused before it is read.
  if (qvp::writtenByAnother(plaintext.get(), "Not encrypting", shownPath)) {
    throw EcIOError(EC_FILE_IN_USE, EC_FILE_IN_USE_TEXT);
  }

  std::string temporaryName;
  OutputFile container(ec_crypt_util::createTemporaryOutput(folder, temporaryName));
  struct stat containerStatus;
  if (container.get() < 0 || fstat(container.get(), &containerStatus) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to open destination file for writing: %u %s", error, shownContainer.c_str());
    if (container.get() >= 0) unlinkat(folder, temporaryName.c_str(), 0);
    throwIo(error, "Failed to open destination file for writing");
  }
  ec_crypt_util::ScopedFileDelete guard(folder, temporaryName, containerStatus.st_dev, containerStatus.st_ino);

  // One pass: the body goes after the header's place, the header (with the
  // content MAC of what was read) at offset 0 at the end.
  EcFileHeaderV3 header;
  provider_->beginContainer(header, static_cast<uint64_t>(before.st_size), clientKey1, clientKey2);
  if (lseek(container.get(), static_cast<off_t>(EcFileHeaderV3::ENCODED_SIZE), SEEK_SET) < 0) {
    const int error = errno;
    QLOG_ERROR("Failed to write to destination: %d, %s", error, strerror(error));
    throwIo(error, "Failed to write to destination file");
  }
  uint64_t length = 0;
  uint64_t produced = 0;
  while (count > 0) {
    provider_->contentUpdate(chunk.data(), static_cast<uint64_t>(count));
    provider_->encryptUpdate(chunk.data(), static_cast<uint64_t>(count), encrypted.data(), produced);
    writeOrThrow(container.get(), encrypted.data(), produced, "Failed to write: %u", "Failed to write to destination file");
    length += static_cast<uint64_t>(count);
    betweenBlocks(length);
    count = length < openedSize ? readOrThrow(plaintext.get(), chunk.data(), nextPiece(length)) : 0;
  }
  provider_->encryptFinal(encrypted.data(), produced);
  writeOrThrow(container.get(), encrypted.data(), produced, "Failed to write: %u", "Failed to write to destination file");

  // A file someone wrote to meanwhile is not what the container holds: it is
  // left as it is, for a later run.
  struct stat after;
  struct stat entry;
  if (length != static_cast<uint64_t>(before.st_size) || fstat(plaintext.get(), &after) != 0 ||
      !qvp::unchangedSince(before, after) || fstatat(folder, sourceName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !qvp::unchangedSince(before, entry)) {
    QLOG_WARN("File changed while it was encrypted, left as it is: %s", shownPath.c_str());
    throw EcIOError(EC_FILE_IN_USE, EC_FILE_IN_USE_TEXT);
  }

  provider_->sealContainer(header);
  uint8_t encodedHeader[EcFileHeaderV3::ENCODED_SIZE];
  header.encode(encodedHeader);
  if (pwrite(container.get(), encodedHeader, sizeof encodedHeader, 0) != static_cast<ssize_t>(sizeof encodedHeader)) {
    const int error = errno != 0 ? errno : EIO;
    QLOG_ERROR("Failed to write to destination: %d, %s", error, strerror(error));
    throwIo(error, "Failed to write to destination file");
  }
  carryOwnerAndMode(container.get(), before, shownContainer);
  if (fsync(container.get()) != 0 || !container.closeChecked()) {
    const int error = errno;
    QLOG_ERROR("Failed to sync destination file: %u %s", error, shownContainer.c_str());
    throwIo(error, "Failed to write to destination file");
  }
  // Recorded before it is placed: a run cut short from here on finds this
  // container by its digest, and takes no other for it.
  const std::string digest = digestText(header);
  recordContainer(record, digest);
  const int placed = ec_crypt_util::placeTemporaryOutput(folder, temporaryName, containerName);
  if (placed != 0) {
    QLOG_ERROR("Failed to open destination file for writing: %u %s", placed, shownContainer.c_str());
    throwIo(placed, "Failed to open destination file for writing");
  }
  guard.release();
  if (fsync(folder) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to sync destination file: %u %s", error, shownContainer.c_str());
    removeIfSameFile(folder, containerName, containerStatus, shownContainer);
    throwIo(error, "Failed to write to destination file");
  }

  destroyPlaintext(folder, sourceName, shownPath, before, record, &containerStatus);
}

EcFileCrypt::DecryptOutcome EcFileCrypt::decryptFile(const std::string& path, const EcKey& clientKey,
                                                     bool addDecryptedSuffix) {
  std::string name;
  const qvp::FileDescriptor folder(openFolderOf(path, name, OpenLine::COMMA));
  return decryptEntry(folder.get(), name, path, clientKey, addDecryptedSuffix);
}

EcFileCrypt::DecryptOutcome EcFileCrypt::decryptFile(int folder, const std::string& name, const EcKey& clientKey,
                                                     bool addDecryptedSuffix) {
  return decryptEntry(folder, name, name, clientKey, addDecryptedSuffix);
}

EcFileCrypt::DecryptOutcome EcFileCrypt::decryptEntry(int folder, const std::string& name,
                                                      const std::string& shownPath, const EcKey& clientKey,
                                                      bool addDecryptedSuffix) {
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
  // A version-4 header is verified here, before any byte is decrypted.
  provider_->initDecryption(header, headerLength, clientKey);
  const bool verified = EcCryptProvider::isVerifiedFormat(header);
  const bool checkSha256 = !verified && headerLength == EC_HEADER_SIZE_V3;
  if (verified && static_cast<uint64_t>(containerStatus.st_size) != headerLength + paddedLength(header.plainLength())) {
    integrityFailure(shownPath);
  }
  const DecryptOutcome outcome = verified ? DecryptOutcome::VERIFIED : DecryptOutcome::UNVERIFIED_FORMAT;

  std::string outputName = name;
  if (outputName.size() > EC_SUFFIX_LENGTH && endsWithContainerSuffix(outputName)) {
    outputName.resize(outputName.size() - EC_SUFFIX_LENGTH);
  }
  if (addDecryptedSuffix) outputName += EC_DECRYPTED_SUFFIX;
  const size_t folderLength = shownPath.size() - name.size();
  const std::string shownOutput = shownPath.substr(0, folderLength) + outputName;

  if (entryExists(folder, outputName)) {
    // An interrupted run may have put the file in place before the container
    // went: only the very content the container holds counts as that.
    struct stat existingStatus;
    const qvp::FileDescriptor existing(
        qvp::file_util::openRegularFileAt(folder, outputName.c_str(), O_RDONLY, &existingStatus, nullptr));
    bool complete = false;
    if (existing.valid() && static_cast<uint64_t>(existingStatus.st_size) == header.plainLength()) {
      if (verified) {
        complete = feedContent(*provider_, existing.get()) == static_cast<long long>(header.plainLength()) &&
                   provider_->contentMatches(header);
      } else if (checkSha256) {
        complete = sha256Matches(existing.get(), header.sha256);
      }
    }
    if (complete) {
      QLOG_WARN("%s was decrypted by an earlier run: its container goes now", shownOutput.c_str());
      removeIfSameFile(folder, name, containerStatus, shownPath);
      return outcome;
    }
    QLOG_ERROR("Failed to open destination file for writing! %u, %s", EEXIST, shownOutput.c_str());
    throwIo(EEXIST, "Failed to open destination file for writing!");
  }

  std::string temporaryName;
  OutputFile output(ec_crypt_util::createTemporaryOutput(folder, temporaryName));
  struct stat outputStatus;
  if (output.get() < 0 || fstat(output.get(), &outputStatus) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to open destination file for writing! %u, %s", error, shownOutput.c_str());
    if (output.get() >= 0) unlinkat(folder, temporaryName.c_str(), 0);
    throwIo(error, "Failed to open destination file for writing!");
  }
  ec_crypt_util::ScopedFileDelete guard(folder, temporaryName, outputStatus.st_dev, outputStatus.st_ino);

  qvp::Sha256 sha256;
  std::vector<uint8_t> chunk(BLOCK);
  std::vector<uint8_t> decrypted(BLOCK + EC_IV_LENGTH);
  uint64_t produced = 0;
  uint64_t done = 0;
  for (;;) {
    const long long count = readOrThrow(container.get(), chunk.data(), chunk.size());
    if (count == 0) break;
    provider_->decryptUpdate(chunk.data(), static_cast<uint64_t>(count), decrypted.data(), produced);
    writeOrThrow(output.get(), decrypted.data(), produced, "Failed to write file: %u", "Failed to write to file");
    if (verified) provider_->contentUpdate(decrypted.data(), produced);
    if (checkSha256) sha256.update(decrypted.data(), static_cast<size_t>(produced));
    done += static_cast<uint64_t>(count);
    betweenBlocks(done);
  }
  try {
    provider_->decryptFinal(decrypted.data(), produced);
  } catch (const EcCryptError&) {
    // A bad padding is told apart from a bad digest by nobody.
    integrityFailure(shownPath);
  }
  writeOrThrow(output.get(), decrypted.data(), produced, "Failed to write: %u", "Failed to write to file");
  if (verified) {
    provider_->contentUpdate(decrypted.data(), produced);
    if (!provider_->contentMatches(header)) integrityFailure(shownPath);
  }
  if (checkSha256) {
    sha256.update(decrypted.data(), static_cast<size_t>(produced));
    uint8_t digest[qvp::Sha256::DIGEST_LENGTH];
    if (!sha256.finalize(digest) || memcmp(digest, header.sha256, sizeof digest) != 0) integrityFailure(shownPath);
  }
  carryOwnerAndMode(output.get(), containerStatus, shownOutput);
  if (fsync(output.get()) != 0 || !output.closeChecked()) {
    const int error = errno;
    QLOG_ERROR("Failed to write file: %u", error);
    throwIo(error, "Failed to write to file");
  }
  const int placed = ec_crypt_util::placeTemporaryOutput(folder, temporaryName, outputName);
  if (placed != 0) {
    QLOG_ERROR("Failed to open destination file for writing! %u, %s", placed, shownOutput.c_str());
    throwIo(placed, "Failed to open destination file for writing!");
  }
  guard.release();
  fsync(folder);

  // The container goes only while its name still names the file decrypted.
  removeIfSameFile(folder, name, containerStatus, shownPath);
  if (!verified) {
    QLOG_WARN("Decrypted %s from a container of version %d, whose integrity nothing proves: unverified format",
              shownPath.c_str(), header.version);
  }
  return outcome;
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

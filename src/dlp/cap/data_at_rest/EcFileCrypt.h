#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "src/dlp/cap/data_at_rest/ActionRecord.h"
#include "src/dlp/cap/data_at_rest/EcCryptProvider.h"
#include "src/dlp/cap/data_at_rest/EcFileHeader.h"

namespace ec_crypt {

// Turns a file into its encrypted container beside it ("<name>.qvp_encrypted")
// and back. The data-at-rest actions run as root in users' folders, so every
// procedure works in one open folder: each open, create and unlink is relative
// to it, a final link is never followed, only regular files are read, and
// nothing that exists is overwritten. The forms that take a path open the path's
// folder (not through a final link) and work there.
//
// New containers are version 4. Each output (container or restored file) is
// written under a temporary name beside its final one and renamed into place
// only once it is complete and verified: a container once the file it was made
// from proved unchanged meanwhile (size, modification and change times; a file
// someone writes to is left as it is, "file in use"), a restored file once its
// content matched the container's digest. The plaintext is destroyed
// (wipeFile) only after its container is in place and synced with its folder;
// a wipe that fails then is logged, as the file is encrypted all the same.
// Owner, group and permission bits go with the data both ways; setuid, setgid
// and sticky bits never do. Every failure throws an EcError subclass and
// leaves no partial output: the plaintext stays when encryption fails, the
// container when decryption fails.
class EcFileCrypt {
 public:
  // What a decryption proved: a version-4 container's MAC and digest held, or
  // the container was of an earlier version, whose digest anyone can forge.
  enum class DecryptOutcome { VERIFIED, UNVERIFIED_FORMAT };
  // Runs before each block after the first, with the bytes of input done.
  using BlockHook = std::function<void(uint64_t done)>;

  EcFileCrypt();
  ~EcFileCrypt();
  EcFileCrypt(const EcFileCrypt&) = delete;
  EcFileCrypt& operator=(const EcFileCrypt&) = delete;

  // What one encryption action keeps from one run to the next, beside the
  // action: the keyed digest of the container it made (which no other
  // container shares) and the file whose wipe it began, with the private name
  // it moved to. Each is saved before the step it tells of.
  using ActionRecord = qvp::ActionRecord;

  // Encrypts under client key 1 and, when given, client key 2. A container of
  // this very file that an interrupted run completed is taken as the result;
  // with `record`, so is the container that an earlier run of the same action
  // made once the file is gone, and a wipe that run began is finished. A
  // file that another process can write to (open for writing or mapped
  // shared) is left as it is: EcIOError EC_FILE_IN_USE.
  void encryptFile(const std::string& path, const EcKey& clientKey1, const EcKey* clientKey2);
  void encryptFile(int folder, const std::string& name, const EcKey& clientKey1, const EcKey* clientKey2,
                   ActionRecord* record = nullptr);
  // Decrypts the container into its name less ".qvp_encrypted", followed by
  // ".qvp_decrypted" with `addDecryptedSuffix`, and removes the container. A
  // restored file that an interrupted run completed is taken as the result.
  DecryptOutcome decryptFile(const std::string& path, const EcKey& clientKey, bool addDecryptedSuffix);
  DecryptOutcome decryptFile(int folder, const std::string& name, const EcKey& clientKey, bool addDecryptedSuffix);
  // The first 152 bytes of a container's header when its name ends with
  // ".qvp_encrypted" and the header can be read; none otherwise. Throws
  // EcIOError when the container cannot be opened or read.
  std::unique_ptr<EcFileHeaderBase> getEncryptionInfo(const std::string& path);
  std::unique_ptr<EcFileHeaderBase> getEncryptionInfo(int folder, const std::string& name);

  // A flag polled between blocks: once set, the procedure in progress ends
  // with EcIOError EC_STOPPED, its output removed and its input untouched;
  // an encryption whose container is in place keeps it, and leaves its file
  // under its name, whole or part wiped, for the next run to finish.
  void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
  // Runs between blocks, so that a test can change the file, stop or end the
  // process there.
  void setBlockHookForTesting(BlockHook hook) { blockHook_ = std::move(hook); }

 private:
  void encryptEntry(int folder, const std::string& name, const std::string& shownPath, const EcKey& clientKey1,
                    const EcKey* clientKey2, ActionRecord* record);
  DecryptOutcome decryptEntry(int folder, const std::string& name, const std::string& shownPath,
                              const EcKey& clientKey, bool addDecryptedSuffix);
  std::unique_ptr<EcFileHeaderBase> headerOfEntry(int folder, const std::string& name, const std::string& shownPath);
  // Whether `containerName` is a complete version-4 container, under
  // `clientKey`, of `length` bytes whose content MAC the open `plaintext`
  // matches (all of it when `plaintext` is -1); its keyed digest, in
  // hexadecimal, goes to `digest` when given.
  bool isCompleteContainer(int folder, const std::string& containerName, const EcKey& clientKey, int plaintext,
                           uint64_t length, std::string* digest = nullptr);
  // Whether `containerName` is the complete container that the action of
  // `recordedDigest` made.
  bool isContainerOfThisAction(int folder, const std::string& containerName, const EcKey& clientKey,
                               const std::string& recordedDigest);
  // Destroys the plaintext `encrypted` of the container in place, whose
  // digest the record keeps; the record gets the file and the private name
  // it goes to before its name goes. A file in use keeps its name, and the container
  // goes when `discardableContainer` names it (EC_FILE_IN_USE); a stop leaves
  // both for the next run (EC_STOPPED); any other failure is only logged, as
  // the data is in its container.
  void destroyPlaintext(int folder, const std::string& name, const std::string& shownPath,
                        const struct stat& encrypted, ActionRecord* record, const struct stat* discardableContainer);
  // Finishes the wipe of the file an earlier run of the action moved to
  // `privateName` (of `expected` device, inode and size), beside the container
  // of `containerDigest`; true when the action is done. False, the file given
  // its name back when it still exists, when there is no such wipe to finish.
  bool finishRetiredWipe(int folder, const std::string& name, const std::string& shownPath,
                         const std::string& containerDigest, const std::string& privateName,
                         const struct stat& expected, const EcKey& clientKey);
  // Wipes the file under the private name `privateName` while it is the file
  // `expected` (device, inode, size) and no one can write to it: true when it
  // is done, or when only the wipe failed (logged; the data is in its
  // container); false when it is written to. A stop throws EC_STOPPED.
  bool wipeRetired(int folder, const std::string& privateName, const struct stat& expected,
                   const std::string& shownPath);
  // Carries on with a whole file that an earlier run of the action kept under
  // `keptName` (recorded as `kept`) when a new file took its name: true when
  // it was what the container of `containerDigest` holds and is now wiped;
  // false, with `sourceName` made `keptName`, when it is to be encrypted from
  // there (the stale container gone), or when there is no such file.
  bool resumeKeptFile(int folder, const std::string& name, const std::string& shownPath,
                      const std::string& containerDigest, const std::string& keptName, const struct stat& kept,
                      const EcKey& clientKey, std::string& sourceName);
  bool stopOrdered() const { return stop_ != nullptr && stop_->load(); }
  // Between two blocks: the test hook, then the stop flag.
  void betweenBlocks(uint64_t done);

  std::unique_ptr<EcCryptProvider> provider_;
  const std::atomic<bool>* stop_ = nullptr;
  BlockHook blockHook_;
};

}  // namespace ec_crypt

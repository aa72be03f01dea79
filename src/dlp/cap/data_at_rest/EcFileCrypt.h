#pragma once

#include <functional>
#include <memory>
#include <string>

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
// Encryption reads the plaintext twice (its length and digests for the header,
// then the body) and destroys the plaintext (wipeFile) only once the container
// is complete, matches what was read, and is synced with its folder. Owner,
// group and permission bits go with the data both ways; setuid, setgid and
// sticky bits never do. Every failure throws an EcError subclass and leaves no
// partial output: the plaintext stays when encryption fails, the container
// when decryption fails.
class EcFileCrypt {
 public:
  EcFileCrypt();
  ~EcFileCrypt();
  EcFileCrypt(const EcFileCrypt&) = delete;
  EcFileCrypt& operator=(const EcFileCrypt&) = delete;

  // Encrypts under client key 1 and, when given, client key 2.
  void encryptFile(const std::string& path, const EcKey& clientKey1, const EcKey* clientKey2);
  void encryptFile(int folder, const std::string& name, const EcKey& clientKey1, const EcKey* clientKey2);
  // Decrypts the container into its name less ".qvp_encrypted", followed by
  // ".qvp_decrypted" with `addDecryptedSuffix`, and removes the container.
  void decryptFile(const std::string& path, const EcKey& clientKey, bool addDecryptedSuffix);
  void decryptFile(int folder, const std::string& name, const EcKey& clientKey, bool addDecryptedSuffix);
  // The first 152 bytes of a container's header when its name ends with
  // ".qvp_encrypted" and the header can be read; none otherwise. Throws
  // EcIOError when the container cannot be opened or read.
  std::unique_ptr<EcFileHeaderBase> getEncryptionInfo(const std::string& path);
  std::unique_ptr<EcFileHeaderBase> getEncryptionInfo(int folder, const std::string& name);

  // Runs between the two reads of a plaintext, so that a test can change the
  // file there.
  void setBetweenPassesHookForTesting(std::function<void()> hook) { betweenPasses_ = std::move(hook); }

 private:
  void encryptEntry(int folder, const std::string& name, const std::string& shownPath, const EcKey& clientKey1,
                    const EcKey* clientKey2);
  void decryptEntry(int folder, const std::string& name, const std::string& shownPath, const EcKey& clientKey,
                    bool addDecryptedSuffix);
  std::unique_ptr<EcFileHeaderBase> headerOfEntry(int folder, const std::string& name, const std::string& shownPath);

  std::unique_ptr<EcCryptProvider> provider_;
  std::function<void()> betweenPasses_;
};

}  // namespace ec_crypt

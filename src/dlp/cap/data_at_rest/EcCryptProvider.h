#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/dlp/cap/data_at_rest/EcFileHeader.h"
#include "src/util/SecureBuf.h"

namespace ec_crypt {

// A client key, a file key or an HMAC output.
using EcKey = qvp::SecureBuf<32>;

// All cryptography of the encrypted-file container: random bytes, HMAC-SHA-256,
// the header's key check and HMAC, and the body cipher. A provider is idle,
// encrypting or decrypting; an init call enters a mode (replacing any current
// one) and the matching final call returns to idle. Failures throw EcError
// subclasses, except the boolean checks. One caller at a time.
class EcCryptProvider {
 public:
  virtual ~EcCryptProvider() = default;

  // Cryptographically strong random bytes.
  virtual void randBytes(uint8_t* buffer, uint64_t length) = 0;
  // HMAC-SHA-256 of `data` under `key`, into `out`.
  virtual void hmacCreate(const uint8_t* data, uint64_t length, const uint8_t* key, uint64_t keyLength, EcKey& out) = 0;

  // Fills `header` for a new container of the plaintext file at `path` (opened
  // as a regular file, never through a final link) and starts encrypting.
  void initEncryption(const std::string& path, EcFileHeaderV3& header, const EcKey& clientKey1,
                      const EcKey* clientKey2);
  // The same over the open plaintext `descriptor` (read from its start), named
  // `name` in log lines.
  virtual void initEncryption(int descriptor, const std::string& name, EcFileHeaderV3& header, const EcKey& clientKey1,
                              const EcKey* clientKey2) = 0;
  // `out` must hold `length` + 16 bytes; `outLength` is what was produced.
  virtual void encryptUpdate(const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength) = 0;
  // The last block with its padding (at most 16 bytes); back to idle.
  virtual void encryptFinal(uint8_t* out, uint64_t& outLength) = 0;
  // Checks the header (algorithm, HMAC), unwraps the file key with
  // `clientKey` and starts decrypting.
  virtual void initDecryption(const EcFileHeaderV3& header, uint64_t headerLength, const EcKey& clientKey) = 0;
  virtual void decryptUpdate(const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength) = 0;
  // Checks and strips the padding; back to idle.
  virtual void decryptFinal(uint8_t* out, uint64_t& outLength) = 0;

  // Stores the key check of the file key (the first 16 bytes of its HMAC under
  // the header key) at offset 40. Throws EcError 22 unless the key is 32 bytes.
  void setFileKeyVerify(EcFileHeaderV3& header, const uint8_t* fileKey, uint64_t length);
  // Whether `fileKey` is the file key whose check the header holds.
  bool isValidFileKey(const EcFileHeaderBase& header, const uint8_t* fileKey, uint64_t length);
  // Stores the header HMAC of a version-3 header at offset 120. Throws EcError
  // 22 unless the magic, a version and the size 184 are set.
  void setFileHeaderHmac(EcFileHeaderV3& header);
  // Whether the header HMAC matches a header of `length` bytes (its size
  // field): bytes 0 to 119 and, in version 3, 152 to 183.
  bool verifyFileHeaderHmac(const EcFileHeaderV3& header, uint64_t length);

 private:
  void headerHmac(const EcFileHeaderV3& header, bool withSha256, EcKey& out);
};

// A provider that writes new containers.
std::unique_ptr<EcCryptProvider> makeDefaultEncryptionProvider();
// A provider for a container with this header, or none (with a log line) for a
// version or algorithm that cannot be decrypted.
std::unique_ptr<EcCryptProvider> makeDecryptionProvider(const EcFileHeaderBase& header);

}  // namespace ec_crypt

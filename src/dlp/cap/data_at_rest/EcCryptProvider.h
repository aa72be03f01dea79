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
//
// Version 4 derives three keys from the file key with HKDF-SHA-256 (salt: the
// 6-byte header key; info: one label each): the key check, the content MAC key
// (HMAC-SHA-256 of the plaintext fills both digest fields) and the header MAC
// key (HMAC-SHA-256 over every header byte but the MAC itself). Without a
// client key none of them can be computed, so neither the content nor the
// header can be guessed or forged.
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
  // Starts a version-4 container of a plaintext of `plainLength` bytes: fills
  // every header field but the digests and the MAC, starts the body cipher and
  // the content MAC (fed with contentUpdate). sealContainer then completes the
  // header.
  void beginContainer(EcFileHeaderV3& header, uint64_t plainLength, const EcKey& clientKey1, const EcKey* clientKey2);
  // The plaintext, in order, for the content MAC.
  void contentUpdate(const uint8_t* data, uint64_t length) { macUpdate(data, length); }
  // Stores the content MAC (offset 152, its first 16 bytes at offset 24) and
  // the header MAC (offset 120) of a container that beginContainer started.
  void sealContainer(EcFileHeaderV3& header);
  // After initDecryption of a version-4 container and contentUpdate with the
  // whole plaintext: whether it is the plaintext the header names.
  bool contentMatches(const EcFileHeaderV3& header);
  // Whether `header`'s version carries a MAC that only a client key holder can
  // compute (version 4); earlier versions are unverified.
  static bool isVerifiedFormat(const EcFileHeaderBase& header) { return header.version >= EC_FILE_VERSION_4; }

  // `out` must hold `length` + 16 bytes; `outLength` is what was produced.
  virtual void encryptUpdate(const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength) = 0;
  // The last block with its padding (at most 16 bytes); back to idle.
  virtual void encryptFinal(uint8_t* out, uint64_t& outLength) = 0;
  // Checks the header (algorithm, HMAC), unwraps the file key with
  // `clientKey` and starts decrypting. A version-4 header is checked with its
  // MAC under the key derived from the unwrapped file key, before any byte of
  // the body is decrypted, and the content MAC is started.
  virtual void initDecryption(const EcFileHeaderV3& header, uint64_t headerLength, const EcKey& clientKey) = 0;
  virtual void decryptUpdate(const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength) = 0;
  // Checks and strips the padding; back to idle.
  virtual void decryptFinal(uint8_t* out, uint64_t& outLength) = 0;

  // Stores the key check of the file key at offset 40: the first 16 bytes of
  // its HMAC under the header key, or in version 4 of the key derived with the
  // key-check label. Throws EcError 22 unless the key is 32 bytes.
  void setFileKeyVerify(EcFileHeaderV3& header, const uint8_t* fileKey, uint64_t length);
  // Whether `fileKey` is the file key whose check the header holds.
  bool isValidFileKey(const EcFileHeaderBase& header, const uint8_t* fileKey, uint64_t length);
  // Stores the header HMAC of versions 2 and 3, keyed with the header key
  // that anyone can read, at offset 120 (over bytes 0 to 119 and 152 to 183).
  // Throws EcError 22 unless the magic, a version and the size 184 are set.
  void setFileHeaderHmac(EcFileHeaderV3& header);
  // Whether the header HMAC of a version-2 or -3 header of `length` bytes (its
  // size field) matches: bytes 0 to 119 and, in version 3, 152 to 183. Any
  // other version gives false.
  bool verifyFileHeaderHmac(const EcFileHeaderV3& header, uint64_t length);
  // The 32 bytes whose first 16 are the key check of `fileKey`.
  void keyCheckOf(const EcFileHeaderBase& header, const uint8_t* fileKey, EcKey& out);
  // HKDF-SHA-256 of the file key (salt: the header key; info: `label`), 32 bytes.
  void deriveKey(const EcFileHeaderBase& header, const uint8_t* fileKey, const char* label, EcKey& out);
  // The version-4 header MAC under `headerMacKey`.
  void versionFourHeaderMac(const EcFileHeaderV3& header, const EcKey& headerMacKey, EcKey& out);

 protected:
  // A running HMAC-SHA-256 under `key`: the content MAC of version 4.
  virtual void macStart(const EcKey& key) = 0;
  virtual void macUpdate(const uint8_t* data, uint64_t length) = 0;
  virtual void macFinal(EcKey& out) = 0;
  // Starts the body cipher (mode: encrypting or decrypting) with the file key
  // and the header's initialisation vector.
  virtual void startBodyCipher(bool encrypting, const EcKey& fileKey, const EcFileHeaderBase& header) = 0;
  // Wraps the file key under a client key into the 32 bytes at `out`.
  virtual void wrapFileKey(const EcKey& fileKey, const EcKey& clientKey, uint8_t* out) = 0;
  // Checks a version-4 header with `fileKey` (unwrapped from it) and starts
  // decrypting its body and its content MAC; EcCryptError 22 when the MAC fails.
  void startVersionFourDecryption(const EcFileHeaderV3& header, const EcKey& fileKey);

 private:
  void headerHmac(const EcFileHeaderV3& header, bool withSha256, EcKey& out);

  // The header MAC key of the container begun, kept until it is sealed.
  EcKey sealingKey_;
};

// The HKDF labels of the three version-4 keys.
extern const char EC_LABEL_KEY_CHECK[];
extern const char EC_LABEL_CONTENT_MAC[];
extern const char EC_LABEL_HEADER_MAC[];

// A provider that writes new containers.
std::unique_ptr<EcCryptProvider> makeDefaultEncryptionProvider();
// A provider for a container with this header, or none (with a log line) for a
// version or algorithm that cannot be decrypted.
std::unique_ptr<EcCryptProvider> makeDecryptionProvider(const EcFileHeaderBase& header);

}  // namespace ec_crypt

#include "src/dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/util/Logger.h"

namespace ec_crypt {

namespace {

// Logs `text` as an error line and throws it as an EcCryptError 22.
[[noreturn]] void cryptFailure(const char* text) {
  QLOG_ERROR("%s", text);
  throw EcCryptError(EC_INVALID_ARGUMENT, text);
}

const char* const NO_CONTEXT[] = {"", "no encryption context!", "no decryption context!"};
const char* const WRONG_MODE[] = {"", "not in encrypting mode!", "not in decrypting mode!"};
const char* const UPDATE_FAILED[] = {"", "EVP_EncryptUpdate failed", "EVP_DecryptUpdate failed"};
const char* const FINAL_FAILED[] = {"", "EVP_EncryptFinal_ex failed", "EVP_DecryptFinal_ex failed"};

// One AES-256-ECB pass without padding over the 32 bytes of a file key.
bool ecbOnce(bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out, int& outLength, const char*& failure) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const char* initFailure = encrypt ? "Failed to initialize encryption" : "Failed to initialize decryption";
  if (context == nullptr ||
      EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
    EVP_CIPHER_CTX_free(context);
    failure = initFailure;
    return false;
  }
  const bool done = EVP_CipherUpdate(context, out, &outLength, in, static_cast<int>(EC_FILE_KEY_LENGTH)) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!done) failure = encrypt ? "Failed to encrypt" : "Failed to decrypt";
  return done;
}

}  // namespace

EcOpenSslCryptProvider::CypherContext::~CypherContext() { EVP_CIPHER_CTX_free(context_); }

void EcOpenSslCryptProvider::randBytes(uint8_t* buffer, uint64_t length) {
  if (length > INT_MAX || RAND_bytes(buffer, static_cast<int>(length)) != 1) cryptFailure("RAND_bytes failed");
}

void EcOpenSslCryptProvider::hmacCreate(const uint8_t* data, uint64_t length, const uint8_t* key, uint64_t keyLength,
                                        EcKey& out) {
  unsigned int written = 0;
  if (keyLength > INT_MAX ||
      HMAC(EVP_sha256(), key, static_cast<int>(keyLength), data, length, out.data(), &written) == nullptr ||
      written != out.size()) {
    cryptFailure("HMAC failed");
  }
}

void EcOpenSslCryptProvider::initEncryption(int descriptor, const std::string& name, EcFileHeaderV3& header,
                                            const EcKey& clientKey1, const EcKey* clientKey2) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to read: %u", error);
    throw EcIOError(error, "Failed to read!");
  }
  const uint64_t length = static_cast<uint64_t>(status.st_size);
  beginContainer(header, length, clientKey1, clientKey2);
  // The content MAC needs the whole plaintext before the body is written.
  uint8_t chunk[4096];
  uint64_t read = 0;
  for (;;) {
    const ssize_t count = pread(descriptor, chunk, sizeof chunk, static_cast<off_t>(read));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      QLOG_ERROR("Failed to read: %u", error);
      context_.reset();
      throw EcIOError(error, "Failed to read!");
    }
    if (count == 0) break;
    contentUpdate(chunk, static_cast<uint64_t>(count));
    read += static_cast<uint64_t>(count);
  }
  if (read != length) {
    QLOG_ERROR("File changed while it was read: %s", name.c_str());
    context_.reset();
    throw EcIOError(EBUSY, "file in use");
  }
  sealContainer(header);
}

void EcOpenSslCryptProvider::initDecryption(const EcFileHeaderV3& header, uint64_t headerLength,
                                            const EcKey& clientKey) {
  if (header.algorithm != EC_ALG_AES_256_CBC_OLD && header.algorithm != EC_ALG_AES_256_CBC) {
    cryptFailure("Invalid decryption algorithm");
  }
  const bool versionFour = isVerifiedFormat(header);
  if (versionFour ? headerLength != EC_HEADER_SIZE_V4 || header.headerSize != EC_HEADER_SIZE_V4
                  : !verifyFileHeaderHmac(header, headerLength)) {
    cryptFailure("File doesn't look like an encrypted file! Header verification failed.");
  }
  EcKey fileKey;
  if (!decryptFileKey(header, header.wrappedKey1, sizeof header.wrappedKey1, clientKey.data(), clientKey.size(),
                      fileKey.data(), fileKey.size()) &&
      !decryptFileKey(header, header.wrappedKey2, sizeof header.wrappedKey2, clientKey.data(), clientKey.size(),
                      fileKey.data(), fileKey.size())) {
    QLOG_ERROR("Failed to decrypt the file key! (wrong password?)");
    QLOG_ERROR("Failed to decrypt file keys, bailing out.");
    throw EcCryptError(EC_INVALID_ARGUMENT, "Wrong key for decryption!");
  }
  if (versionFour) {
    startVersionFourDecryption(header, fileKey);
  } else {
    startCipher(CypherContext::DECRYPTING, fileKey, header);
  }
}

EcOpenSslCryptProvider::~EcOpenSslCryptProvider() { EVP_MAC_CTX_free(mac_); }

void EcOpenSslCryptProvider::macStart(const EcKey& key) {
  EVP_MAC_CTX_free(mac_);
  mac_ = nullptr;
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
  EVP_MAC_free(hmac);
  char digest[] = "SHA256";
  const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                   OSSL_PARAM_construct_end()};
  if (context == nullptr || EVP_MAC_init(context, key.data(), key.size(), parameters) != 1) {
    EVP_MAC_CTX_free(context);
    cryptFailure("HMAC failed");
  }
  mac_ = context;
}

void EcOpenSslCryptProvider::macUpdate(const uint8_t* data, uint64_t length) {
  if (mac_ == nullptr || EVP_MAC_update(mac_, data, length) != 1) cryptFailure("HMAC failed");
}

void EcOpenSslCryptProvider::macFinal(EcKey& out) {
  size_t written = 0;
  const bool done = mac_ != nullptr && EVP_MAC_final(mac_, out.data(), &written, out.size()) == 1;
  EVP_MAC_CTX_free(mac_);
  mac_ = nullptr;
  if (!done || written != out.size()) cryptFailure("HMAC failed");
}

void EcOpenSslCryptProvider::startBodyCipher(bool encrypting, const EcKey& fileKey, const EcFileHeaderBase& header) {
  startCipher(encrypting ? CypherContext::ENCRYPTING : CypherContext::DECRYPTING, fileKey, header);
}

void EcOpenSslCryptProvider::wrapFileKey(const EcKey& fileKey, const EcKey& clientKey, uint8_t* out) {
  encryptFileKey(fileKey.data(), fileKey.size(), clientKey.data(), clientKey.size(), out, EC_FILE_KEY_LENGTH);
}

void EcOpenSslCryptProvider::startCipher(CypherContext::Mode mode, const EcKey& fileKey,
                                         const EcFileHeaderBase& header) {
  // A new start replaces whatever was under way.
  context_.reset();
  uint8_t iv[EC_IV_LENGTH];
  header.bodyIv(iv);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const int encrypt = mode == CypherContext::ENCRYPTING ? 1 : 0;
  if (context == nullptr || EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, fileKey.data(), iv, encrypt) != 1) {
    EVP_CIPHER_CTX_free(context);
    cryptFailure(encrypt ? "Failed to initialize encryption" : "Failed to initialize decryption");
  }
  context_ = std::make_shared<CypherContext>(context, mode);
}

EVP_CIPHER_CTX* EcOpenSslCryptProvider::contextFor(CypherContext::Mode mode) {
  if (!context_) cryptFailure(NO_CONTEXT[mode]);
  if (context_->mode() != mode) cryptFailure(WRONG_MODE[mode]);
  return context_->get();
}

void EcOpenSslCryptProvider::update(CypherContext::Mode mode, const uint8_t* in, uint64_t length, uint8_t* out,
                                    uint64_t& outLength) {
  outLength = 0;
  EVP_CIPHER_CTX* context = contextFor(mode);
  int written = 0;
  if (length > INT_MAX - EC_IV_LENGTH || EVP_CipherUpdate(context, out, &written, in, static_cast<int>(length)) != 1) {
    cryptFailure(UPDATE_FAILED[mode]);
  }
  outLength = static_cast<uint64_t>(written);
}

void EcOpenSslCryptProvider::final(CypherContext::Mode mode, uint8_t* out, uint64_t& outLength) {
  outLength = 0;
  EVP_CIPHER_CTX* context = contextFor(mode);
  int written = 0;
  const bool done = EVP_CipherFinal_ex(context, out, &written) == 1;
  // The context ends here whether or not the last block came out.
  context_.reset();
  if (!done) cryptFailure(FINAL_FAILED[mode]);
  outLength = static_cast<uint64_t>(written);
}

void EcOpenSslCryptProvider::encryptUpdate(const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength) {
  update(CypherContext::ENCRYPTING, in, length, out, outLength);
}

void EcOpenSslCryptProvider::encryptFinal(uint8_t* out, uint64_t& outLength) {
  final(CypherContext::ENCRYPTING, out, outLength);
}

void EcOpenSslCryptProvider::decryptUpdate(const uint8_t* in, uint64_t length, uint8_t* out, uint64_t& outLength) {
  update(CypherContext::DECRYPTING, in, length, out, outLength);
}

void EcOpenSslCryptProvider::decryptFinal(uint8_t* out, uint64_t& outLength) {
  final(CypherContext::DECRYPTING, out, outLength);
}

void EcOpenSslCryptProvider::encryptFileKey(const uint8_t* fileKey, uint64_t fileKeyLength, const uint8_t* clientKey,
                                            uint64_t clientKeyLength, uint8_t* out, uint64_t outLength) {
  if (fileKeyLength != EC_FILE_KEY_LENGTH || clientKeyLength != EC_FILE_KEY_LENGTH || outLength != EC_FILE_KEY_LENGTH) {
    QLOG_ERROR("Invalid argument! Key lengths must be 32!");
    throw EcCryptError(EC_INVALID_ARGUMENT, "Invalid key size!");
  }
  uint8_t wrapped[EC_FILE_KEY_LENGTH + EC_IV_LENGTH];
  int written = 0;
  const char* failure = nullptr;
  if (!ecbOnce(true, clientKey, fileKey, wrapped, written, failure)) cryptFailure(failure);
  if (written != static_cast<int>(EC_FILE_KEY_LENGTH)) cryptFailure("Invalid length (<> 32) for encrypted file key!");
  memcpy(out, wrapped, EC_FILE_KEY_LENGTH);
}

bool EcOpenSslCryptProvider::decryptFileKey(const EcFileHeaderBase& header, const uint8_t* wrapped,
                                            uint64_t wrappedLength, const uint8_t* clientKey, uint64_t clientKeyLength,
                                            uint8_t* out, uint64_t outLength) {
  if (wrappedLength != EC_FILE_KEY_LENGTH || clientKeyLength != EC_FILE_KEY_LENGTH || outLength != EC_FILE_KEY_LENGTH) {
    cryptFailure("Invalid argument! Key lengths must be 32!");
  }
  EcKey candidate;
  uint8_t unwrapped[EC_FILE_KEY_LENGTH + EC_IV_LENGTH];
  int written = 0;
  const char* failure = nullptr;
  const bool done = ecbOnce(false, clientKey, wrapped, unwrapped, written, failure);
  memcpy(candidate.data(), unwrapped, EC_FILE_KEY_LENGTH);
  qvp::wipeBytes(unwrapped, sizeof unwrapped);
  if (!done) cryptFailure(failure);
  if (written != static_cast<int>(EC_FILE_KEY_LENGTH)) {
    cryptFailure("Invalid length for decrypted file key, should be 32!");
  }
  if (!isValidFileKey(header, candidate.data(), candidate.size())) {
    QLOG_WARN("Invalid client key!");
    return false;
  }
  memcpy(out, candidate.data(), EC_FILE_KEY_LENGTH);
  return true;
}

}  // namespace ec_crypt

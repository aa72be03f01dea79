#include "src/dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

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
  header = EcFileHeaderV3();
  header.magic = EC_FILE_MAGIC;
  header.version = EC_FILE_VERSION_3;
  header.headerSize = EC_HEADER_SIZE_V3;
  header.algorithm = EC_ALG_AES_256_CBC;
  header.flag1 = 1;
  header.flag2 = 1;
  randBytes(header.headerKey, sizeof header.headerKey);
  EcKey fileKey;
  randBytes(fileKey.data(), fileKey.size());
  setFileKeyVerify(header, fileKey.data(), fileKey.size());
  ec_crypt_util::updateHeaderWithMetadata(descriptor, name, header);
  encryptFileKey(fileKey.data(), fileKey.size(), clientKey1.data(), clientKey1.size(), header.wrappedKey1,
                 sizeof header.wrappedKey1);
  if (clientKey2 != nullptr) {
    encryptFileKey(fileKey.data(), fileKey.size(), clientKey2->data(), clientKey2->size(), header.wrappedKey2,
                   sizeof header.wrappedKey2);
  }
  setFileHeaderHmac(header);
  startCipher(CypherContext::ENCRYPTING, fileKey, header);
}

void EcOpenSslCryptProvider::initDecryption(const EcFileHeaderV3& header, uint64_t headerLength,
                                            const EcKey& clientKey) {
  if (header.algorithm != EC_ALG_AES_256_CBC_OLD && header.algorithm != EC_ALG_AES_256_CBC) {
    cryptFailure("Invalid decryption algorithm");
  }
  if (!verifyFileHeaderHmac(header, headerLength)) {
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
  startCipher(CypherContext::DECRYPTING, fileKey, header);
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

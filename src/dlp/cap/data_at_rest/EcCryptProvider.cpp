#include "src/dlp/cap/data_at_rest/EcCryptProvider.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace ec_crypt {

const char EC_LABEL_KEY_CHECK[] = "qvp-container-v4 key check";
const char EC_LABEL_CONTENT_MAC[] = "qvp-container-v4 content mac";
const char EC_LABEL_HEADER_MAC[] = "qvp-container-v4 header mac";

void EcCryptProvider::deriveKey(const EcFileHeaderBase& header, const uint8_t* fileKey, const char* label,
                                EcKey& out) {
  // HKDF (RFC 5869) with SHA-256 and one output block: extract, then expand.
  EcKey pseudoRandomKey;
  hmacCreate(fileKey, EC_FILE_KEY_LENGTH, header.headerKey, sizeof header.headerKey, pseudoRandomKey);
  std::string info(label);
  info.push_back('\x01');
  hmacCreate(reinterpret_cast<const uint8_t*>(info.data()), info.size(), pseudoRandomKey.data(),
             pseudoRandomKey.size(), out);
}

void EcCryptProvider::versionFourHeaderMac(const EcFileHeaderV3& header, const EcKey& headerMacKey, EcKey& out) {
  uint8_t encoded[EcFileHeaderV3::ENCODED_SIZE];
  header.encode(encoded);
  // Every byte but the MAC itself: version, length, initialisation vector,
  // key check, wrapped keys and both digests.
  uint8_t message[EC_OFFSET_HEADER_HMAC + sizeof header.sha256];
  memcpy(message, encoded, EC_OFFSET_HEADER_HMAC);
  memcpy(message + EC_OFFSET_HEADER_HMAC, encoded + EC_OFFSET_SHA256, sizeof header.sha256);
  hmacCreate(message, sizeof message, headerMacKey.data(), headerMacKey.size(), out);
}

void EcCryptProvider::beginContainer(EcFileHeaderV3& header, uint64_t plainLength, const EcKey& clientKey1,
                                     const EcKey* clientKey2) {
  header = EcFileHeaderV3();
  header.magic = EC_FILE_MAGIC;
  header.version = EC_FILE_VERSION_4;
  header.headerSize = EC_HEADER_SIZE_V4;
  header.algorithm = EC_ALG_AES_256_CBC;
  header.flag1 = 1;
  header.flag2 = 1;
  header.setPlainLength(plainLength);
  randBytes(header.headerKey, sizeof header.headerKey);
  EcKey fileKey;
  randBytes(fileKey.data(), fileKey.size());
  setFileKeyVerify(header, fileKey.data(), fileKey.size());
  wrapFileKey(fileKey, clientKey1, header.wrappedKey1);
  if (clientKey2 != nullptr) wrapFileKey(fileKey, *clientKey2, header.wrappedKey2);
  EcKey contentKey;
  deriveKey(header, fileKey.data(), EC_LABEL_CONTENT_MAC, contentKey);
  deriveKey(header, fileKey.data(), EC_LABEL_HEADER_MAC, sealingKey_);
  macStart(contentKey);
  startBodyCipher(true, fileKey, header);
}

void EcCryptProvider::sealContainer(EcFileHeaderV3& header) {
  EcKey contentMac;
  macFinal(contentMac);
  memcpy(header.sha256, contentMac.data(), sizeof header.sha256);
  memcpy(header.md5, contentMac.data(), sizeof header.md5);
  EcKey mac;
  versionFourHeaderMac(header, sealingKey_, mac);
  memcpy(header.headerHmac, mac.data(), sizeof header.headerHmac);
  sealingKey_.clear();
}

bool EcCryptProvider::contentMatches(const EcFileHeaderV3& header) {
  EcKey contentMac;
  macFinal(contentMac);
  return CRYPTO_memcmp(contentMac.data(), header.sha256, sizeof header.sha256) == 0;
}

void EcCryptProvider::startVersionFourDecryption(const EcFileHeaderV3& header, const EcKey& fileKey) {
  EcKey headerKey;
  deriveKey(header, fileKey.data(), EC_LABEL_HEADER_MAC, headerKey);
  EcKey mac;
  versionFourHeaderMac(header, headerKey, mac);
  if (CRYPTO_memcmp(mac.data(), header.headerHmac, sizeof header.headerHmac) != 0) {
    QLOG_ERROR("File doesn't look like an encrypted file! Header verification failed.");
    throw EcCryptError(EC_INVALID_ARGUMENT, "File doesn't look like an encrypted file! Header verification failed.");
  }
  EcKey contentKey;
  deriveKey(header, fileKey.data(), EC_LABEL_CONTENT_MAC, contentKey);
  macStart(contentKey);
  startBodyCipher(false, fileKey, header);
}

void EcCryptProvider::initEncryption(const std::string& path, EcFileHeaderV3& header, const EcKey& clientKey1,
                                     const EcKey* clientKey2) {
  const qvp::FileDescriptor file(qvp::file_util::openRegularFileQuietly(path.c_str(), nullptr, nullptr));
  if (!file.valid()) {
    const int error = errno;
    QLOG_ERROR("Failed to open source file for reading! %u %s", error, path.c_str());
    throw EcIOError(error, "Failed to open source file for reading!");
  }
  initEncryption(file.get(), path, header, clientKey1, clientKey2);
}

void EcCryptProvider::setFileKeyVerify(EcFileHeaderV3& header, const uint8_t* fileKey, uint64_t length) {
  if (length != EC_FILE_KEY_LENGTH) {
    QLOG_ERROR("Invalid argument, plain key size must be 32!");
    throw EcError(EC_INVALID_ARGUMENT, "Invalid argument, plain key size must be 32!");
  }
  EcKey check;
  keyCheckOf(header, fileKey, check);
  memcpy(header.keyCheck, check.data(), sizeof header.keyCheck);
}

void EcCryptProvider::keyCheckOf(const EcFileHeaderBase& header, const uint8_t* fileKey, EcKey& out) {
  // Each version family has its own rule, so a container relabelled to
  // another version no longer opens with any client key.
  if (header.version >= EC_FILE_VERSION_4) {
    deriveKey(header, fileKey, EC_LABEL_KEY_CHECK, out);
  } else {
    hmacCreate(fileKey, EC_FILE_KEY_LENGTH, header.headerKey, sizeof header.headerKey, out);
  }
}

bool EcCryptProvider::isValidFileKey(const EcFileHeaderBase& header, const uint8_t* fileKey, uint64_t length) {
  if (length != EC_FILE_KEY_LENGTH) return false;
  EcKey check;
  keyCheckOf(header, fileKey, check);
  return CRYPTO_memcmp(check.data(), header.keyCheck, sizeof header.keyCheck) == 0;
}

void EcCryptProvider::headerHmac(const EcFileHeaderV3& header, bool withSha256, EcKey& out) {
  uint8_t encoded[EcFileHeaderV3::ENCODED_SIZE];
  header.encode(encoded);
  // The HMAC field itself is left out: the message is the bytes before it and,
  // in version 3, the SHA-256 after it.
  uint8_t message[EC_OFFSET_HEADER_HMAC + sizeof header.sha256];
  memcpy(message, encoded, EC_OFFSET_HEADER_HMAC);
  size_t length = EC_OFFSET_HEADER_HMAC;
  if (withSha256) {
    memcpy(message + length, encoded + EC_OFFSET_SHA256, sizeof header.sha256);
    length += sizeof header.sha256;
  }
  hmacCreate(message, length, header.headerKey, sizeof header.headerKey, out);
}

void EcCryptProvider::setFileHeaderHmac(EcFileHeaderV3& header) {
  if (header.magic != EC_FILE_MAGIC || header.version == 0 || header.headerSize != EC_HEADER_SIZE_V3) {
    QLOG_ERROR("File header not initialized correctly!");
    throw EcError(EC_INVALID_ARGUMENT, "File header not initialized correctly!");
  }
  EcKey hmac;
  headerHmac(header, true, hmac);
  memcpy(header.headerHmac, hmac.data(), sizeof header.headerHmac);
}

bool EcCryptProvider::verifyFileHeaderHmac(const EcFileHeaderV3& header, uint64_t length) {
  if (length != header.headerSize || header.magic != EC_FILE_MAGIC || header.headerSize < EC_HEADER_SIZE_V2 ||
      header.headerSize > EC_HEADER_SIZE_V3 || header.version == 0) {
    return false;
  }
  bool withSha256 = false;
  if (header.version == EC_FILE_VERSION_3) {
    if (header.headerSize != EC_HEADER_SIZE_V3) return false;
    withSha256 = true;
  } else if (header.version != EC_FILE_VERSION_2) {
    return false;
  }
  EcKey hmac;
  headerHmac(header, withSha256, hmac);
  return CRYPTO_memcmp(hmac.data(), header.headerHmac, sizeof header.headerHmac) == 0;
}

std::unique_ptr<EcCryptProvider> makeDefaultEncryptionProvider() {
  return std::unique_ptr<EcCryptProvider>(new EcOpenSslCryptProvider);
}

std::unique_ptr<EcCryptProvider> makeDecryptionProvider(const EcFileHeaderBase& header) {
  if (header.version == EC_FILE_VERSION_1) {
    QLOG_ERROR("Encrypted file header version 1 support is not implemented.");
    return nullptr;
  }
  if (header.version != EC_FILE_VERSION_2 && header.version != EC_FILE_VERSION_3 &&
      header.version != EC_FILE_VERSION_4) {
    QLOG_WARN("Unknown encrypted file version: %d", header.version);
    return nullptr;
  }
  if (header.algorithm == EC_ALG_MC_ARIA_256) {
    QLOG_ERROR("Unexpected EC_ALG_MC_ARIA_256 algorithm, decryption support is not built in!");
    return nullptr;
  }
  if (header.algorithm != EC_ALG_AES_256_CBC_OLD && header.algorithm != EC_ALG_AES_256_CBC) {
    QLOG_ERROR("Unexpected encryption algorithm ID: %d", header.algorithm);
    return nullptr;
  }
  return std::unique_ptr<EcCryptProvider>(new EcOpenSslCryptProvider);
}

}  // namespace ec_crypt

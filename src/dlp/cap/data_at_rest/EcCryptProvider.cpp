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
  hmacCreate(fileKey, length, header.headerKey, sizeof header.headerKey, check);
  memcpy(header.keyCheck, check.data(), sizeof header.keyCheck);
}

bool EcCryptProvider::isValidFileKey(const EcFileHeaderBase& header, const uint8_t* fileKey, uint64_t length) {
  if (length != EC_FILE_KEY_LENGTH) return false;
  EcKey check;
  hmacCreate(fileKey, length, header.headerKey, sizeof header.headerKey, check);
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
  if (header.version != EC_FILE_VERSION_2 && header.version != EC_FILE_VERSION_3) {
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

#include "src/dlp/cap/data_at_rest/EcFileHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/util/FileDescriptor.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/Md5.h"
#include "src/util/SafeOpen.h"
#include "src/util/Sha256.h"

namespace ec_crypt {

namespace {

void putU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void putU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t getU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

uint32_t getU32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

void EcFileHeaderBase::setPlainLength(uint64_t length) {
  plainLengthHigh = static_cast<uint16_t>(length >> 32);
  plainLengthLow = static_cast<uint32_t>(length);
}

void EcFileHeaderBase::encodeBase(uint8_t out[ENCODED_SIZE]) const {
  putU32(out + 0, magic);
  putU16(out + 4, version);
  putU16(out + 6, headerSize);
  putU16(out + 8, algorithm);
  out[10] = flag1;
  out[11] = flag2;
  memcpy(out + 12, headerKey, sizeof headerKey);
  putU16(out + 18, plainLengthHigh);
  putU32(out + 20, plainLengthLow);
  memcpy(out + 24, md5, sizeof md5);
  memcpy(out + 40, keyCheck, sizeof keyCheck);
  memcpy(out + 56, wrappedKey1, sizeof wrappedKey1);
  memcpy(out + 88, wrappedKey2, sizeof wrappedKey2);
  memcpy(out + 120, headerHmac, sizeof headerHmac);
}

void EcFileHeaderBase::decodeBase(const uint8_t in[ENCODED_SIZE]) {
  magic = getU32(in + 0);
  version = getU16(in + 4);
  headerSize = getU16(in + 6);
  algorithm = getU16(in + 8);
  flag1 = in[10];
  flag2 = in[11];
  memcpy(headerKey, in + 12, sizeof headerKey);
  plainLengthHigh = getU16(in + 18);
  plainLengthLow = getU32(in + 20);
  memcpy(md5, in + 24, sizeof md5);
  memcpy(keyCheck, in + 40, sizeof keyCheck);
  memcpy(wrappedKey1, in + 56, sizeof wrappedKey1);
  memcpy(wrappedKey2, in + 88, sizeof wrappedKey2);
  memcpy(headerHmac, in + 120, sizeof headerHmac);
}

void EcFileHeaderBase::bodyIv(uint8_t out[EC_IV_LENGTH]) const {
  uint8_t encoded[ENCODED_SIZE];
  encodeBase(encoded);
  memcpy(out, encoded + EC_OFFSET_ALGORITHM, EC_IV_LENGTH);
}

void EcFileHeaderV3::encode(uint8_t out[ENCODED_SIZE]) const {
  encodeBase(out);
  memcpy(out + EC_OFFSET_SHA256, sha256, sizeof sha256);
}

void EcFileHeaderV3::decode(const uint8_t in[ENCODED_SIZE]) {
  decodeBase(in);
  memcpy(sha256, in + EC_OFFSET_SHA256, sizeof sha256);
}

}  // namespace ec_crypt

namespace ec_crypt_util {

using ec_crypt::EcFileHeaderBase;
using ec_crypt::EcFileHeaderV3;
using ec_crypt::EcIOError;

namespace {

const size_t METADATA_CHUNK = 4096;

}  // namespace

bool validEncryptedFileHeader(const EcFileHeaderBase& header, uint64_t bytesRead) {
  if (bytesRead < 8) {
    QLOG_WARN("Buffer too small for encrypted file header");
    return false;
  }
  if (header.magic != ec_crypt::EC_FILE_MAGIC) {
    QLOG_WARN("Magic mismatch in encrypted file header.");
    return false;
  }
  switch (header.version) {
    case ec_crypt::EC_FILE_VERSION_4:
    case ec_crypt::EC_FILE_VERSION_3:
      if (header.headerSize != ec_crypt::EC_HEADER_SIZE_V3) {
        QLOG_WARN("Invalid header size for version %d", header.version);
        return false;
      }
      if (bytesRead != ec_crypt::EC_HEADER_SIZE_V3) {
        QLOG_WARN("Failed to read enough for an encrypted file header");
        return false;
      }
      return true;
    case ec_crypt::EC_FILE_VERSION_2:
      if (header.headerSize != ec_crypt::EC_HEADER_SIZE_V2) {
        QLOG_WARN("Invalid header size for version 2");
        return false;
      }
      if (bytesRead != ec_crypt::EC_HEADER_SIZE_V2) {
        QLOG_WARN("Failed to read enough for an encrypted file header");
        return false;
      }
      return true;
    case ec_crypt::EC_FILE_VERSION_1:
      QLOG_ERROR("Encrypted file header version 1 support is not implemented.");
      return false;
    default:
      QLOG_WARN("Unknown encrypted file version: %d", header.version);
      return false;
  }
}

void updateHeaderWithMetadata(const std::string& path, EcFileHeaderV3& header) {
  const qvp::FileDescriptor file(qvp::file_util::openRegularFileQuietly(path.c_str(), nullptr, nullptr));
  if (!file.valid()) {
    const int error = errno;
    QLOG_ERROR("Failed to open source file for reading! %u %s", error, path.c_str());
    throw EcIOError(error, "Failed to open source file for reading!");
  }
  updateHeaderWithMetadata(file.get(), path, header);
}

void updateHeaderWithMetadata(int descriptor, const std::string& name, EcFileHeaderV3& header) {
  qvp::Md5 md5;
  qvp::Sha256 sha256;
  uint64_t length = 0;
  uint8_t chunk[METADATA_CHUNK];
  for (;;) {
    const ssize_t count = pread(descriptor, chunk, sizeof chunk, static_cast<off_t>(length));
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      QLOG_ERROR("Failed to read: %u", error);
      throw EcIOError(error, "Failed to read!");
    }
    if (count == 0) break;
    md5.update(chunk, static_cast<size_t>(count));
    sha256.update(chunk, static_cast<size_t>(count));
    length += static_cast<uint64_t>(count);
  }
  std::string md5Digest;
  md5.finalize(md5Digest, false);
  uint8_t sha256Digest[qvp::Sha256::DIGEST_LENGTH];
  if (md5Digest.size() != sizeof header.md5 || !sha256.finalize(sha256Digest)) {
    QLOG_ERROR("Failed to compute the digests of: %s", name.c_str());
    throw EcIOError(ENOMEM, "Failed to read!");
  }
  header.setPlainLength(length);
  memcpy(header.md5, md5Digest.data(), sizeof header.md5);
  memcpy(header.sha256, sha256Digest, sizeof header.sha256);
}

uint64_t readEncryptedFileHeader(int descriptor, EcFileHeaderV3& header) {
  uint8_t bytes[EcFileHeaderV3::ENCODED_SIZE] = {};
  const long long first = qvp::file_util::readUpTo(descriptor, bytes, EcFileHeaderBase::ENCODED_SIZE);
  if (first < 0) {
    const int error = errno;
    QLOG_ERROR("Failed to read: %u", error);
    throw EcIOError(error, "Failed to read");
  }
  uint64_t bytesRead = static_cast<uint64_t>(first);
  EcFileHeaderV3 read;
  read.decodeBase(bytes);
  if (bytesRead == EcFileHeaderBase::ENCODED_SIZE &&
      (read.version == ec_crypt::EC_FILE_VERSION_3 || read.version == ec_crypt::EC_FILE_VERSION_4) &&
      read.headerSize == ec_crypt::EC_HEADER_SIZE_V3) {
    const long long extra =
        qvp::file_util::readUpTo(descriptor, bytes + EcFileHeaderBase::ENCODED_SIZE, sizeof read.sha256);
    if (extra < 0) {
      const int error = errno;
      QLOG_ERROR("Failed to read: %u", error);
      throw EcIOError(error, "Failed to read");
    }
    bytesRead += static_cast<uint64_t>(extra);
    read.decode(bytes);
  }
  header = read;
  return bytesRead;
}

}  // namespace ec_crypt_util

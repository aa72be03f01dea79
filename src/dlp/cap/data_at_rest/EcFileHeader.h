#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ec_crypt {

// The encrypted-file container: a header, then the whole plaintext encrypted
// with AES-256-CBC (PKCS#7 padding) under a random file key. Version 4 headers
// (184 bytes) are written: their digests are keyed with keys derived from the
// file key and their MAC covers every header byte, so a container reveals
// nothing of its content without a client key and cannot be altered unseen.
// Version 3 (184 bytes) and version 2 (152 bytes) headers of earlier writers
// are still read; their digests and HMAC anyone can recompute, so what they
// give back is reported as unverified. Every integer is little-endian on disk,
// whatever the processor: the header is read and written field by field, never
// as a memory image.

constexpr uint32_t EC_FILE_MAGIC = 0xC18D1E69;
constexpr uint16_t EC_FILE_VERSION_1 = 1;
constexpr uint16_t EC_FILE_VERSION_2 = 2;
constexpr uint16_t EC_FILE_VERSION_3 = 3;
constexpr uint16_t EC_FILE_VERSION_4 = 4;
constexpr uint16_t EC_HEADER_SIZE_V2 = 152;
constexpr uint16_t EC_HEADER_SIZE_V3 = 184;
constexpr uint16_t EC_HEADER_SIZE_V4 = 184;

// Algorithm ids: ARIA-256 has no support; 2 and 3 both select AES-256-CBC.
constexpr uint16_t EC_ALG_MC_ARIA_256 = 1;
constexpr uint16_t EC_ALG_AES_256_CBC_OLD = 2;
constexpr uint16_t EC_ALG_AES_256_CBC = 3;

constexpr size_t EC_HEADER_KEY_LENGTH = 6;
constexpr size_t EC_FILE_KEY_LENGTH = 32;
constexpr size_t EC_KEY_CHECK_LENGTH = 16;
constexpr size_t EC_HMAC_LENGTH = 32;
constexpr size_t EC_IV_LENGTH = 16;

// Offsets of the fields that the key check, the header HMAC and the body's
// initialisation vector are made of.
constexpr size_t EC_OFFSET_ALGORITHM = 8;
constexpr size_t EC_OFFSET_HEADER_HMAC = 120;
constexpr size_t EC_OFFSET_SHA256 = 152;

// The name of a file's container is the file's name followed by this.
constexpr char EC_ENCRYPTED_SUFFIX[] = ".qvp_encrypted";
// What decryption appends to the restored name when its caller asks for it.
constexpr char EC_DECRYPTED_SUFFIX[] = ".qvp_decrypted";
constexpr size_t EC_SUFFIX_LENGTH = sizeof EC_ENCRYPTED_SUFFIX - 1;

// The 152 bytes that both versions share.
struct EcFileHeaderBase {
  static constexpr size_t ENCODED_SIZE = EC_HEADER_SIZE_V2;

  uint32_t magic = 0;                            // offset 0
  uint16_t version = 0;                          // 4
  uint16_t headerSize = 0;                       // 6
  uint16_t algorithm = 0;                        // 8
  uint8_t flag1 = 0;                             // 10, written as 1, never read
  uint8_t flag2 = 0;                             // 11, written as 1, never read
  uint8_t headerKey[EC_HEADER_KEY_LENGTH] = {};  // 12
  uint16_t plainLengthHigh = 0;                  // 18, bits 32 to 47
  uint32_t plainLengthLow = 0;                   // 20, bits 0 to 31
  uint8_t md5[16] = {};                          // 24 (version 4: the first 16 bytes of the content MAC)
  uint8_t keyCheck[EC_KEY_CHECK_LENGTH] = {};    // 40
  uint8_t wrappedKey1[EC_FILE_KEY_LENGTH] = {};  // 56
  uint8_t wrappedKey2[EC_FILE_KEY_LENGTH] = {};  // 88
  uint8_t headerHmac[EC_HMAC_LENGTH] = {};       // 120

  uint64_t plainLength() const { return (static_cast<uint64_t>(plainLengthHigh) << 32) | plainLengthLow; }
  // Splits a length into its two fields (bits above 47 do not fit and are lost).
  void setPlainLength(uint64_t length);

  // The 152 bytes as they stand on disk.
  void encodeBase(uint8_t out[ENCODED_SIZE]) const;
  void decodeBase(const uint8_t in[ENCODED_SIZE]);
  // The body's initialisation vector: bytes 8 to 23 (algorithm id, the two
  // flag bytes, the header key and the length fields).
  void bodyIv(uint8_t out[EC_IV_LENGTH]) const;
};

// The whole version-3 or version-4 header: the shared part and the plaintext's
// SHA-256 (version 3) or content MAC (version 4).
struct EcFileHeaderV3 : EcFileHeaderBase {
  static constexpr size_t ENCODED_SIZE = EC_HEADER_SIZE_V3;

  uint8_t sha256[32] = {};  // 152

  void encode(uint8_t out[ENCODED_SIZE]) const;
  void decode(const uint8_t in[ENCODED_SIZE]);
};

}  // namespace ec_crypt

namespace ec_crypt_util {

// Whether a header can be read: `bytesRead` is the number of header bytes
// actually read from the file. A refusal writes one log line (the version-1
// line at ERROR, the others at WARN). Neither the algorithm id nor the header
// HMAC are looked at here.
bool validEncryptedFileHeader(const ec_crypt::EcFileHeaderBase& header, uint64_t bytesRead);

// Reads the file at `path` (a regular file, never through a final link) to its
// end and stores its length, MD5 and SHA-256 in the header; every other field
// stays. Throws ec_crypt::EcIOError (errno) when it cannot be opened or read.
void updateHeaderWithMetadata(const std::string& path, ec_crypt::EcFileHeaderV3& header);
// The same over the open file `descriptor`, read from its start; `name` names
// it in log lines.
void updateHeaderWithMetadata(int descriptor, const std::string& name, ec_crypt::EcFileHeaderV3& header);

// Reads a container's header from the open file `descriptor` at its current
// offset: 152 bytes, and the 32 bytes after them when the first 152 name
// version 3 or 4 and 184 bytes. Returns the number of header bytes
// read, to be given to validEncryptedFileHeader. Throws ec_crypt::EcIOError
// (errno, "Failed to read") when reading fails.
uint64_t readEncryptedFileHeader(int descriptor, ec_crypt::EcFileHeaderV3& header);

}  // namespace ec_crypt_util

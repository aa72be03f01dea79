// The encrypted-file container reader: a container's header is read and checked,
// and the whole container decrypted under a fixed client key. A decryption
// either restores the file (the container is then gone and, for version 3, the
// output's SHA-256 is the header's) or throws an EcError and leaves no output
// behind and the container as it was.
//
// The first input byte steers; the rest is the container. With its bit 0 set
// the header is repaired before it is written: magic, version (3, 2 with bit
// 1, 4 with bit 4), the fixed file key wrapped under the fixed client key (in
// the second place with bit 2), its key check and the header HMAC (version 4:
// its MAC under the key derived from the file key), so that the fuzzer reaches
// the body without forging one. Nothing but the restored file may be left in
// the folder, and a version-4 container restores exactly its length.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/EcFileCrypt.h"
#include "src/dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Sha256.h"

namespace {

using ec_crypt::EcFileHeaderV3;
using ec_crypt::EcKey;

EcKey keyFrom(uint8_t first) {
  EcKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  return key;
}

const EcKey& clientKey() {
  static const EcKey key = keyFrom(0x21);
  return key;
}

// Makes the header of `container` one that the fixed key opens.
void repairHeader(uint8_t control, std::string& container) {
  const bool version2 = (control & 2) != 0 && (control & 16) == 0;
  const bool version4 = (control & 16) != 0;
  const size_t size = version2 ? ec_crypt::EC_HEADER_SIZE_V2 : ec_crypt::EC_HEADER_SIZE_V3;
  if (container.size() < size) container.resize(size, '\0');
  uint8_t bytes[EcFileHeaderV3::ENCODED_SIZE] = {};
  memcpy(bytes, container.data(), size);
  EcFileHeaderV3 header;
  header.decode(bytes);
  header.magic = ec_crypt::EC_FILE_MAGIC;
  header.version = version4   ? ec_crypt::EC_FILE_VERSION_4
                   : version2 ? ec_crypt::EC_FILE_VERSION_2
                              : ec_crypt::EC_FILE_VERSION_3;
  header.headerSize = static_cast<uint16_t>(size);
  if ((control & 8) == 0) header.algorithm = ec_crypt::EC_ALG_AES_256_CBC;

  ec_crypt::EcOpenSslCryptProvider provider;
  const EcKey fileKey = keyFrom(0x60);
  uint8_t* place = (control & 4) != 0 ? header.wrappedKey2 : header.wrappedKey1;
  provider.encryptFileKey(fileKey.data(), fileKey.size(), clientKey().data(), clientKey().size(), place, 32);
  provider.setFileKeyVerify(header, fileKey.data(), fileKey.size());
  if (version4) {
    EcKey headerKey;
    provider.deriveKey(header, fileKey.data(), ec_crypt::EC_LABEL_HEADER_MAC, headerKey);
    EcKey mac;
    provider.versionFourHeaderMac(header, headerKey, mac);
    memcpy(header.headerHmac, mac.data(), sizeof header.headerHmac);
    header.encode(bytes);
    memcpy(&container[0], bytes, size);
    return;
  }
  header.encode(bytes);
  EcKey hmac;
  uint8_t message[ec_crypt::EC_OFFSET_HEADER_HMAC + 32];
  memcpy(message, bytes, ec_crypt::EC_OFFSET_HEADER_HMAC);
  size_t length = ec_crypt::EC_OFFSET_HEADER_HMAC;
  if (!version2) {
    memcpy(message + length, bytes + ec_crypt::EC_OFFSET_SHA256, 32);
    length += 32;
  }
  provider.hmacCreate(message, length, header.headerKey, sizeof header.headerKey, hmac);
  memcpy(header.headerHmac, hmac.data(), sizeof header.headerHmac);
  header.encode(bytes);
  memcpy(&container[0], bytes, size);
}

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The entries of `folder` but "." and "..".
int entriesOf(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(listing);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((control & 1) != 0) repairHeader(control, bytes);

  const std::string folder = qvp_fuzz::rootedPath("/Users/ann/Documents");
  const std::string output = folder + "/report.txt";
  const std::string container = output + ".qvp_encrypted";
  FUZZ_REQUIRE(qvp_fuzz::writeFileAt(container, bytes));
  unlink(output.c_str());

  // The header as both readers see it.
  EcFileHeaderV3 header;
  uint64_t headerLength = 0;
  {
    const qvp::FileDescriptor file(open(container.c_str(), O_RDONLY));
    FUZZ_REQUIRE(file.valid());
    headerLength = ec_crypt_util::readEncryptedFileHeader(file.get(), header);
  }
  FUZZ_REQUIRE(headerLength <= bytes.size() && headerLength <= EcFileHeaderV3::ENCODED_SIZE);
  const bool valid = ec_crypt_util::validEncryptedFileHeader(header, headerLength);
  ec_crypt::EcFileCrypt crypt;
  const auto info = crypt.getEncryptionInfo(container);
  FUZZ_REQUIRE((info != nullptr) == valid);
  if (info) FUZZ_REQUIRE(memcmp(info->headerHmac, header.headerHmac, sizeof header.headerHmac) == 0);

  try {
    crypt.decryptFile(container, clientKey(), false);
  } catch (const ec_crypt::EcError&) {
    FUZZ_REQUIRE(!exists(output));
    FUZZ_REQUIRE(qvp_fuzz::readFileAt(container) == bytes);
    FUZZ_REQUIRE(entriesOf(folder) == 1);
    unlink(container.c_str());
    return 0;
  }
  FUZZ_REQUIRE(valid);
  FUZZ_REQUIRE(!exists(container));
  const std::string restored = qvp_fuzz::readFileAt(output);
  const size_t body = bytes.size() - headerLength;
  FUZZ_REQUIRE(body % 16 == 0 && restored.size() < body && restored.size() + 16 >= body);
  if (header.version == ec_crypt::EC_FILE_VERSION_4) FUZZ_REQUIRE(restored.size() == header.plainLength());
  FUZZ_REQUIRE(entriesOf(folder) == 1);
  if (header.version == ec_crypt::EC_FILE_VERSION_3) {
    qvp::Sha256 digest;
    digest.update(restored.data(), restored.size());
    uint8_t sha256[qvp::Sha256::DIGEST_LENGTH];
    FUZZ_REQUIRE(digest.finalize(sha256));
    FUZZ_REQUIRE(memcmp(sha256, header.sha256, sizeof sha256) == 0);
  }
  unlink(output.c_str());
  return 0;
}

#include "src/dlp/cap/data_at_rest/EcCryptProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/ContainerTestSupport.h"
#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"
#include "support/TempRoot.h"

namespace {

using container_test::hasLogLine;
using container_test::hex;
using container_test::keyFrom;
using container_test::readWhole;
using container_test::runTool;
using container_test::unhex;
using container_test::writeWhole;
using ec_crypt::EcCryptError;
using ec_crypt::EcError;
using ec_crypt::EcFileHeaderV3;
using ec_crypt::EcKey;
using ec_crypt::EcOpenSslCryptProvider;

const char OPENSSL[] = "/usr/bin/openssl";

// HMAC-SHA-256 of a file's bytes as the openssl tool computes it.
std::string opensslHmac(const std::string& file, const uint8_t* key, size_t keyLength) {
  return container_test::digestOf(
      runTool({OPENSSL, "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + hex(key, keyLength), file}));
}

std::string bytesOf(const EcFileHeaderV3& header) {
  uint8_t bytes[EcFileHeaderV3::ENCODED_SIZE];
  header.encode(bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

class EcCryptProviderTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return root.path("/" + name); }

  // The header of a new container of `content` under the given keys, with the
  // provider left encrypting.
  EcFileHeaderV3 startEncrypting(const std::string& content, const EcKey* key2) {
    writeWhole(file("plain"), content);
    EcFileHeaderV3 header;
    provider.initEncryption(file("plain"), header, key1, key2);
    return header;
  }

  // The body of `content` through encryptUpdate in pieces and encryptFinal.
  std::string encryptBody(const std::string& content, size_t piece) {
    std::string body;
    std::vector<uint8_t> out(piece + 16);
    uint64_t produced = 0;
    for (size_t at = 0; at < content.size(); at += piece) {
      const size_t length = std::min(piece, content.size() - at);
      provider.encryptUpdate(reinterpret_cast<const uint8_t*>(content.data() + at), length, out.data(), produced);
      body.append(reinterpret_cast<char*>(out.data()), produced);
    }
    provider.encryptFinal(out.data(), produced);
    body.append(reinterpret_cast<char*>(out.data()), produced);
    return body;
  }

  // The file key that openssl unwraps from `wrapped` under `clientKey`.
  std::string opensslUnwrap(const uint8_t* wrapped, const EcKey& clientKey) {
    writeWhole(file("wrapped"), std::string(reinterpret_cast<const char*>(wrapped), 32));
    EXPECT_EQ(runTool({OPENSSL, "enc", "-d", "-aes-256-ecb", "-nopad", "-K", hex(clientKey), "-in", file("wrapped"),
                       "-out", file("unwrapped")})
                  .exitCode,
              0);
    return readWhole(file("unwrapped"));
  }

  qvp_test::TempRoot root;
  EcOpenSslCryptProvider provider;
  const EcKey key1 = keyFrom(0x11);
  const EcKey key2 = keyFrom(0x77);
};

TEST_F(EcCryptProviderTest, HmacIsHmacSha256) {
  const std::string data = container_test::sampleBytes(1000);
  writeWhole(file("data"), data);
  const uint8_t key[6] = {1, 2, 3, 0xFE, 0xFF, 0};
  EcKey out;
  provider.hmacCreate(reinterpret_cast<const uint8_t*>(data.data()), data.size(), key, sizeof key, out);
  EXPECT_EQ(hex(out), opensslHmac(file("data"), key, sizeof key));
}

TEST_F(EcCryptProviderTest, RandomBytesDiffer) {
  uint8_t first[32] = {};
  uint8_t second[32] = {};
  provider.randBytes(first, sizeof first);
  provider.randBytes(second, sizeof second);
  EXPECT_NE(hex(first, 32), hex(second, 32));
  EXPECT_NE(hex(first, 32), std::string(64, '0'));
}

TEST_F(EcCryptProviderTest, ANewHeaderHoldsEveryFieldAsTheToolsCheckThem) {
  const std::string content = container_test::sampleBytes(5000);
  const EcFileHeaderV3 header = startEncrypting(content, &key2);
  EXPECT_EQ(header.magic, ec_crypt::EC_FILE_MAGIC);
  EXPECT_EQ(header.version, 4);
  EXPECT_EQ(header.headerSize, 184);
  EXPECT_EQ(header.algorithm, 3);
  EXPECT_EQ(header.flag1, 1);
  EXPECT_EQ(header.flag2, 1);
  EXPECT_EQ(header.plainLength(), content.size());
  // The digests are keyed: neither tool's digest of the content is there.
  EXPECT_NE(hex(header.md5, 16), container_test::digestOf(runTool({"/usr/bin/md5sum", file("plain")})));
  EXPECT_NE(hex(header.sha256, 32), container_test::digestOf(runTool({"/usr/bin/sha256sum", file("plain")})));
  EXPECT_EQ(hex(header.md5, 16), hex(header.sha256, 16));

  // Both wrapped keys open to one file key; every derived key is HKDF-SHA-256
  // of it, as openssl derives them.
  const std::string fileKey = opensslUnwrap(header.wrappedKey1, key1);
  ASSERT_EQ(fileKey.size(), 32u);
  EXPECT_EQ(opensslUnwrap(header.wrappedKey2, key2), fileKey);
  writeWhole(file("filekey"), fileKey);
  const auto hkdf = [&](const char* label) {
    const auto run = runTool({OPENSSL, "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
                              "hexkey:" + hex(fileKey), "-kdfopt", "hexsalt:" + hex(header.headerKey, 6), "-kdfopt",
                              std::string("info:") + label, "HKDF"});
    std::string text;
    for (char c : run.output) {
      if (c != ':' && c != '\n') text += static_cast<char>(tolower(c));
    }
    return text;
  };
  EXPECT_EQ(hkdf("qvp-container-v4 key check").substr(0, 32), hex(header.keyCheck, 16));
  const std::string contentKey = container_test::unhex(hkdf("qvp-container-v4 content mac"));
  EXPECT_EQ(opensslHmac(file("plain"), reinterpret_cast<const uint8_t*>(contentKey.data()), 32),
            hex(header.sha256, 32));
  // Wrapping that key again gives the same bytes: ECB without padding.
  ASSERT_EQ(runTool({OPENSSL, "enc", "-aes-256-ecb", "-nopad", "-K", hex(key1), "-in", file("filekey"), "-out",
                     file("rewrapped")})
                .exitCode,
            0);
  EXPECT_EQ(hex(readWhole(file("rewrapped"))), hex(header.wrappedKey1, 32));

  // The header MAC covers bytes 0 to 119 and 152 to 183, under its own key.
  const std::string bytes = bytesOf(header);
  writeWhole(file("covered"), bytes.substr(0, 120) + bytes.substr(152));
  const std::string headerKey = container_test::unhex(hkdf("qvp-container-v4 header mac"));
  EXPECT_EQ(opensslHmac(file("covered"), reinterpret_cast<const uint8_t*>(headerKey.data()), 32),
            hex(header.headerHmac, 32));
  EXPECT_FALSE(provider.verifyFileHeaderHmac(header, 184)) << "no key in the header verifies it";

  // The body is AES-256-CBC under the file key with bytes 8 to 23 as the IV.
  writeWhole(file("body"), encryptBody(content, 4096));
  EXPECT_EQ(readWhole(file("body")).size(), 5008u);
  ASSERT_EQ(runTool({OPENSSL, "enc", "-d", "-aes-256-cbc", "-K", hex(fileKey), "-iv", hex(bytes.substr(8, 16)), "-in",
                     file("body"), "-out", file("decrypted")})
                .exitCode,
            0);
  EXPECT_EQ(readWhole(file("decrypted")), content);
}

TEST_F(EcCryptProviderTest, WithoutASecondKeyItsPlaceStaysZero) {
  const EcFileHeaderV3 header = startEncrypting("text", nullptr);
  EXPECT_EQ(hex(header.wrappedKey2, 32), std::string(64, '0'));
}

TEST_F(EcCryptProviderTest, BodyLengthIsThePaddedLength) {
  const size_t sizes[] = {0, 1, 15, 16, 17, 4096};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string content = container_test::sampleBytes(size);
    startEncrypting(content, nullptr);
    EXPECT_EQ(encryptBody(content, 1000).size(), (size / 16 + 1) * 16);
  }
}

TEST_F(EcCryptProviderTest, AnyChangeToACoveredByteFailsTheHeaderHmac) {
  const EcFileHeaderV3 header = startEncrypting("text", nullptr);
  const std::string bytes = bytesOf(header);
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EcFileHeaderV3 altered;
    altered.decode(reinterpret_cast<const uint8_t*>(changed.data()));
    EXPECT_FALSE(provider.verifyFileHeaderHmac(altered, 184)) << "byte " << at;
  }
}

TEST_F(EcCryptProviderTest, AVersionTwoHeaderHmacCoversOnlyTheFirst120Bytes) {
  EcFileHeaderV3 header = startEncrypting("text", nullptr);
  header.version = 2;
  header.headerSize = 152;
  memset(header.sha256, 0xAB, sizeof header.sha256);
  writeWhole(file("covered"), bytesOf(header).substr(0, 120));
  const std::string hmac = unhex(opensslHmac(file("covered"), header.headerKey, 6));
  memcpy(header.headerHmac, hmac.data(), 32);
  EXPECT_TRUE(provider.verifyFileHeaderHmac(header, 152));
  // The bytes after the first 152 are no part of it.
  memset(header.sha256, 0xCD, sizeof header.sha256);
  EXPECT_TRUE(provider.verifyFileHeaderHmac(header, 152));
  header.md5[3] ^= 1;
  EXPECT_FALSE(provider.verifyFileHeaderHmac(header, 152));
}

// A provider that counts its HMAC computations.
class CountingProvider : public EcOpenSslCryptProvider {
 public:
  void hmacCreate(const uint8_t* data, uint64_t length, const uint8_t* key, uint64_t keyLength, EcKey& out) override {
    ++calls;
    EcOpenSslCryptProvider::hmacCreate(data, length, key, keyLength, out);
  }
  int calls = 0;
};

TEST_F(EcCryptProviderTest, HeaderHmacOfAnotherLengthIsRefusedWithoutComputing) {
  // A version-3 header, whose HMAC is the one checked here.
  EcFileHeaderV3 header = startEncrypting("text", nullptr);
  header.version = 3;
  provider.setFileHeaderHmac(header);
  CountingProvider counting;
  EXPECT_FALSE(counting.verifyFileHeaderHmac(header, 152));
  EXPECT_FALSE(counting.verifyFileHeaderHmac(header, 183));
  EXPECT_EQ(counting.calls, 0);
  EXPECT_TRUE(counting.verifyFileHeaderHmac(header, 184));
  EXPECT_EQ(counting.calls, 1);

  EcFileHeaderV3 other = header;
  other.version = 0;
  EXPECT_FALSE(counting.verifyFileHeaderHmac(other, 184));
  other = header;
  other.version = 4;
  EXPECT_FALSE(counting.verifyFileHeaderHmac(other, 184));
  other = header;
  other.magic = 0;
  EXPECT_FALSE(counting.verifyFileHeaderHmac(other, 184));
  other = header;
  other.headerSize = 200;
  EXPECT_FALSE(counting.verifyFileHeaderHmac(other, 200));
  other = header;
  other.headerSize = 152;
  EXPECT_FALSE(counting.verifyFileHeaderHmac(other, 152));
  EXPECT_EQ(counting.calls, 1);
}

TEST_F(EcCryptProviderTest, KeyCheckAcceptsOnlyTheFileKey) {
  const EcFileHeaderV3 header = startEncrypting("text", nullptr);
  const std::string fileKey = opensslUnwrap(header.wrappedKey1, key1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(fileKey.data());
  EXPECT_TRUE(provider.isValidFileKey(header, bytes, 32));
  EXPECT_FALSE(provider.isValidFileKey(header, bytes, 31));
  EXPECT_FALSE(provider.isValidFileKey(header, key1.data(), 32));
}

TEST_F(EcCryptProviderTest, HeaderOperationsRefuseBadArguments) {
  root.enableLog();
  EcFileHeaderV3 header;
  try {
    provider.setFileKeyVerify(header, key1.data(), 16);
    FAIL() << "no exception";
  } catch (const EcError& error) {
    EXPECT_EQ(error.getCode(), 22);
    EXPECT_STREQ(error.what(), "Invalid argument, plain key size must be 32!");
  }
  try {
    provider.setFileHeaderHmac(header);
    FAIL() << "no exception";
  } catch (const EcError& error) {
    EXPECT_EQ(error.getCode(), 22);
    EXPECT_STREQ(error.what(), "File header not initialized correctly!");
  }
  uint8_t out[32];
  try {
    provider.encryptFileKey(key1.data(), 31, key2.data(), 32, out, 32);
    FAIL() << "no exception";
  } catch (const EcCryptError& error) {
    EXPECT_EQ(error.getCode(), 22);
    EXPECT_STREQ(error.what(), "Invalid key size!");
  }
  try {
    provider.decryptFileKey(header, key1.data(), 32, key2.data(), 32, out, 16);
    FAIL() << "no exception";
  } catch (const EcCryptError& error) {
    EXPECT_EQ(error.getCode(), 22);
    EXPECT_STREQ(error.what(), "Invalid argument! Key lengths must be 32!");
  }
  const std::string log = root.logText();
  EXPECT_TRUE(hasLogLine(log, "ERROR", "Invalid argument! Key lengths must be 32!")) << log;
}

struct StateCase {
  const char* name;
  int state;  // 0 idle, 1 encrypting, 2 decrypting, 3 after encryptFinal
  int call;   // 0 encryptUpdate, 1 encryptFinal, 2 decryptUpdate, 3 decryptFinal
  const char* error;
};

TEST_F(EcCryptProviderTest, CallsInTheWrongStateFail) {
  const StateCase cases[] = {
      {"encrypt update when idle", 0, 0, "no encryption context!"},
      {"encrypt final when idle", 0, 1, "no encryption context!"},
      {"decrypt update when idle", 0, 2, "no decryption context!"},
      {"decrypt final when idle", 0, 3, "no decryption context!"},
      {"decrypt update when encrypting", 1, 2, "not in decrypting mode!"},
      {"decrypt final when encrypting", 1, 3, "not in decrypting mode!"},
      {"encrypt update when decrypting", 2, 0, "not in encrypting mode!"},
      {"encrypt final when decrypting", 2, 1, "not in encrypting mode!"},
      {"encrypt update after the final block", 3, 0, "no encryption context!"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvp_test::TempRoot caseRoot;
    caseRoot.enableLog();
    writeWhole(caseRoot.path("/plain"), "some text");
    EcOpenSslCryptProvider fresh;
    EcFileHeaderV3 header;
    if (c.state != 0) fresh.initEncryption(caseRoot.path("/plain"), header, key1, nullptr);
    uint8_t out[64];
    uint64_t produced = 99;
    if (c.state == 2) fresh.initDecryption(header, 184, key1);
    if (c.state == 3) fresh.encryptFinal(out, produced);
    const uint8_t in[16] = {};
    try {
      switch (c.call) {
        case 0:
          fresh.encryptUpdate(in, sizeof in, out, produced);
          break;
        case 1:
          fresh.encryptFinal(out, produced);
          break;
        case 2:
          fresh.decryptUpdate(in, sizeof in, out, produced);
          break;
        default:
          fresh.decryptFinal(out, produced);
          break;
      }
      FAIL() << "no exception";
    } catch (const EcCryptError& error) {
      EXPECT_EQ(error.getCode(), 22);
      EXPECT_STREQ(error.what(), c.error);
    }
    EXPECT_EQ(produced, 0u);
    EXPECT_TRUE(hasLogLine(caseRoot.logText(), "ERROR", c.error)) << caseRoot.logText();
  }
}

TEST_F(EcCryptProviderTest, ModesFollowTheCalls) {
  EXPECT_EQ(provider.modeForTesting(), 0);
  const EcFileHeaderV3 header = startEncrypting("text", nullptr);
  EXPECT_EQ(provider.modeForTesting(), 1);
  const std::string body = encryptBody("text", 16);
  EXPECT_EQ(provider.modeForTesting(), 0);
  provider.initDecryption(header, 184, key1);
  EXPECT_EQ(provider.modeForTesting(), 2);
  uint8_t out[64];
  uint64_t produced = 0;
  provider.decryptUpdate(reinterpret_cast<const uint8_t*>(body.data()), body.size(), out, produced);
  std::string plain(reinterpret_cast<char*>(out), produced);
  provider.decryptFinal(out, produced);
  plain.append(reinterpret_cast<char*>(out), produced);
  EXPECT_EQ(plain, "text");
  EXPECT_EQ(provider.modeForTesting(), 0);
  // A new start replaces the one under way.
  startEncrypting("more", nullptr);
  provider.initDecryption(header, 184, key1);
  EXPECT_EQ(provider.modeForTesting(), 2);
}

TEST_F(EcCryptProviderTest, BadPaddingFailsTheLastBlockAndEndsTheContext) {
  root.enableLog();
  const EcFileHeaderV3 header = startEncrypting("text", nullptr);
  std::string body = encryptBody("text", 16);
  provider.initDecryption(header, 184, key1);
  body[15] = static_cast<char>(body[15] ^ 0x5A);
  uint8_t out[64];
  uint64_t produced = 0;
  provider.decryptUpdate(reinterpret_cast<const uint8_t*>(body.data()), body.size(), out, produced);
  try {
    provider.decryptFinal(out, produced);
    FAIL() << "no exception";
  } catch (const EcCryptError& error) {
    EXPECT_STREQ(error.what(), "EVP_DecryptFinal_ex failed");
  }
  EXPECT_EQ(provider.modeForTesting(), 0);
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", "EVP_DecryptFinal_ex failed"));
}

TEST_F(EcCryptProviderTest, AContainerOpensWithEitherClientKey) {
  root.enableLog();
  const EcFileHeaderV3 header = startEncrypting("text", &key2);
  provider.initDecryption(header, 184, key1);
  EXPECT_FALSE(hasLogLine(root.logText(), "WARN", "Invalid client key!"));
  provider.initDecryption(header, 184, key2);
  EXPECT_TRUE(hasLogLine(root.logText(), "WARN", "Invalid client key!"));
  EXPECT_EQ(provider.modeForTesting(), 2);
}

TEST_F(EcCryptProviderTest, AKeyUnderTheSecondClientKeyOnlyOpensWithIt) {
  root.enableLog();
  // The file key wrapped under key 2 alone, in the second place.
  EcFileHeaderV3 header = startEncrypting("text", &key2);
  const std::string fileKey = opensslUnwrap(header.wrappedKey2, key2);
  memset(header.wrappedKey1, 0, sizeof header.wrappedKey1);
  EcKey headerKey;
  provider.deriveKey(header, reinterpret_cast<const uint8_t*>(fileKey.data()), ec_crypt::EC_LABEL_HEADER_MAC,
                     headerKey);
  EcKey mac;
  provider.versionFourHeaderMac(header, headerKey, mac);
  memcpy(header.headerHmac, mac.data(), sizeof header.headerHmac);
  provider.initDecryption(header, 184, key2);
  const std::string log = root.logText();
  EXPECT_EQ(log.find("Invalid client key!"), log.rfind("Invalid client key!")) << log;
  EXPECT_TRUE(hasLogLine(log, "WARN", "Invalid client key!"));
  try {
    provider.initDecryption(header, 184, key1);
    FAIL() << "no exception";
  } catch (const EcCryptError& error) {
    EXPECT_EQ(error.getCode(), 22);
    EXPECT_STREQ(error.what(), "Wrong key for decryption!");
  }
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", "Failed to decrypt the file key! (wrong password?)"));
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", "Failed to decrypt file keys, bailing out."));
}

TEST_F(EcCryptProviderTest, DecryptionRefusesAnUnknownAlgorithmAndAnAlteredHeader) {
  root.enableLog();
  EcFileHeaderV3 header = startEncrypting("text", nullptr);
  EcFileHeaderV3 aria = header;
  aria.algorithm = ec_crypt::EC_ALG_MC_ARIA_256;
  try {
    provider.initDecryption(aria, 184, key1);
    FAIL() << "no exception";
  } catch (const EcCryptError& error) {
    EXPECT_STREQ(error.what(), "Invalid decryption algorithm");
  }
  EcFileHeaderV3 altered = header;
  altered.plainLengthLow += 1;
  try {
    provider.initDecryption(altered, 184, key1);
    FAIL() << "no exception";
  } catch (const EcCryptError& error) {
    EXPECT_STREQ(error.what(), "File doesn't look like an encrypted file! Header verification failed.");
  }
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", "Invalid decryption algorithm"));
  EXPECT_TRUE(
      hasLogLine(root.logText(), "ERROR", "File doesn't look like an encrypted file! Header verification failed."));
}

struct FactoryCase {
  uint16_t version;
  uint16_t algorithm;
  bool made;
  const char* level;
  const char* line;
};

TEST(EcCryptProviderFactories, DecryptionProviderOnlyForKnownVersionsAndAlgorithms) {
  const FactoryCase cases[] = {
      {3, 3, true, nullptr, nullptr},
      {3, 2, true, nullptr, nullptr},
      {2, 3, true, nullptr, nullptr},
      {2, 2, true, nullptr, nullptr},
      {1, 3, false, "ERROR", "Encrypted file header version 1 support is not implemented."},
      {4, 3, true, nullptr, nullptr},
      {5, 3, false, "WARN", "Unknown encrypted file version: 5"},
      {1, 1, false, "ERROR", "Encrypted file header version 1 support is not implemented."},
      {3, 1, false, "ERROR", "Unexpected EC_ALG_MC_ARIA_256 algorithm, decryption support is not built in!"},
      {3, 4, false, "ERROR", "Unexpected encryption algorithm ID: 4"},
      {2, 0, false, "ERROR", "Unexpected encryption algorithm ID: 0"},
  };
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.algorithm));
    qvp_test::TempRoot root;
    root.enableLog();
    ec_crypt::EcFileHeaderBase header;
    header.magic = ec_crypt::EC_FILE_MAGIC;
    header.version = c.version;
    header.algorithm = c.algorithm;
    const std::unique_ptr<ec_crypt::EcCryptProvider> made = ec_crypt::makeDecryptionProvider(header);
    EXPECT_EQ(made != nullptr, c.made);
    if (c.made) {
      EXPECT_NE(dynamic_cast<EcOpenSslCryptProvider*>(made.get()), nullptr);
      EXPECT_EQ(root.logText(), "");
    } else {
      EXPECT_TRUE(hasLogLine(root.logText(), c.level, c.line)) << root.logText();
    }
  }
  const std::unique_ptr<ec_crypt::EcCryptProvider> encrypting = ec_crypt::makeDefaultEncryptionProvider();
  EXPECT_NE(dynamic_cast<EcOpenSslCryptProvider*>(encrypting.get()), nullptr);
}

}  // namespace

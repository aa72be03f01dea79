#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "src/util/AesCrypt.h"
#include "src/util/StringUtils.h"
#include "support/TempRoot.h"

namespace {

using qvp::AesCrypt;

const unsigned char KEY[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                               0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                               0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
const unsigned char IV[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                              0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

std::string hex(const unsigned char* data, size_t length) {
  std::string text;
  qvp::str::hexEncode(data, length, text);
  return text;
}

std::string pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return data;
}

void writeBytes(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs `openssl enc` on `input` with an explicit key and IV; `direction` is "-e" or "-d".
bool opensslEnc(const qvp_test::TempRoot& root, const char* cipher, const char* direction, const std::string& keyHex,
                const std::string& ivHex, const std::string& input, std::string& output) {
  const std::string in = root.dir() + "/enc.in";
  const std::string out = root.dir() + "/enc.out";
  writeBytes(in, input);
  const std::string command = std::string("openssl enc ") + cipher + " " + direction + " -K " + keyHex + " -iv " +
                              ivHex + " -in '" + in + "' -out '" + out + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  output = readBytes(out);
  return true;
}

// EVP_BytesToKey written out: D(i) = SHA-1 applied `rounds` times to D(i-1) || password || salt.
void bytesToKey(const std::string& password, const unsigned char salt[8], int rounds, unsigned char key[32],
                unsigned char iv[16]) {
  std::string material;
  std::string previous;
  while (material.size() < 48) {
    std::string block = previous + password + std::string(reinterpret_cast<const char*>(salt), 8);
    for (int round = 0; round < rounds; ++round) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_Digest(block.data(), block.size(), digest, &length, EVP_sha1(), nullptr);
      block.assign(reinterpret_cast<const char*>(digest), length);
    }
    material += block;
    previous = block;
  }
  std::copy(material.begin(), material.begin() + 32, key);
  std::copy(material.begin() + 32, material.begin() + 48, iv);
}

TEST(AesCrypt, RawKeyMatchesOpensslEnc) {
  qvp_test::TempRoot root;
  AesCrypt encryptor(AesCrypt::ENCRYPT, KEY, sizeof KEY, IV, sizeof IV);
  AesCrypt decryptor(AesCrypt::DECRYPT, KEY, sizeof KEY, IV, sizeof IV);
  for (size_t size : {0, 1, 15, 16, 17, 31, 32, 1000, 4099}) {
    const std::string plain = pattern(size);
    std::string ours;
    ASSERT_TRUE(encryptor.encrypt(plain.data(), plain.size(), ours)) << "size " << size;
    std::string theirs;
    ASSERT_TRUE(opensslEnc(root, "-aes-256-cbc", "-e", hex(KEY, 32), hex(IV, 16), plain, theirs)) << "size " << size;
    EXPECT_EQ(hex(reinterpret_cast<const unsigned char*>(ours.data()), ours.size()),
              hex(reinterpret_cast<const unsigned char*>(theirs.data()), theirs.size()))
        << "size " << size;
    std::string back;
    ASSERT_TRUE(decryptor.decrypt(theirs.data(), theirs.size(), back)) << "size " << size;
    EXPECT_EQ(back, plain) << "size " << size;
  }
}

TEST(AesCrypt, PasswordKeyIsBytesToKeyWithSha1AndFiveRounds) {
  qvp_test::TempRoot root;
  const std::string password = "\x4a\x1f\x9c\x3e\x7d\x58";
  const unsigned char salt[8] = {'S', 'a', 'l', 't', '-', '1', '2', '3'};
  unsigned char key[32];
  unsigned char iv[16];
  bytesToKey(password, salt, 5, key, iv);

  AesCrypt encryptor(AesCrypt::ENCRYPT, reinterpret_cast<const unsigned char*>(password.data()), password.size(), salt);
  const std::string plain = "proxy password";
  std::string ours;
  ASSERT_TRUE(encryptor.encrypt(plain.data(), plain.size(), ours));
  std::string theirs;
  ASSERT_TRUE(opensslEnc(root, "-aes-256-cbc", "-e", hex(key, 32), hex(iv, 16), plain, theirs));
  EXPECT_EQ(ours, theirs);

  AesCrypt decryptor(AesCrypt::DECRYPT, reinterpret_cast<const unsigned char*>(password.data()), password.size(), salt);
  std::string back;
  ASSERT_TRUE(decryptor.decrypt(ours.data(), ours.size(), back));
  EXPECT_EQ(back, plain);
}

TEST(AesCrypt, PadsToTheNextWholeBlock) {
  AesCrypt encryptor(AesCrypt::ENCRYPT, KEY, sizeof KEY, IV, sizeof IV);
  const struct {
    size_t plain;
    size_t cipher;
  } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {32, 48}};
  for (const auto& c : cases) {
    const std::string plain = pattern(c.plain);
    std::string out;
    ASSERT_TRUE(encryptor.encrypt(plain.data(), plain.size(), out)) << "size " << c.plain;
    EXPECT_EQ(out.size(), c.cipher) << "size " << c.plain;
  }
}

TEST(AesCrypt, EveryCallStartsFromTheSameIv) {
  AesCrypt encryptor(AesCrypt::ENCRYPT, KEY, sizeof KEY, IV, sizeof IV);
  const std::string plain = pattern(40);
  std::string first;
  std::string second;
  ASSERT_TRUE(encryptor.encrypt(plain.data(), plain.size(), first));
  ASSERT_TRUE(encryptor.encrypt(plain.data(), plain.size(), second));
  EXPECT_EQ(first, second);
}

TEST(AesCrypt, UnusableObjectsFailAndLeaveOutputUntouched) {
  const unsigned char shortKey[16] = {1, 2, 3};
  const unsigned char salt[8] = {};
  const unsigned char password[] = "secret";
  AesCrypt badOperation(static_cast<AesCrypt::Operation>(2), KEY, sizeof KEY, IV, sizeof IV);
  AesCrypt badKey(AesCrypt::ENCRYPT, shortKey, sizeof shortKey, IV, sizeof IV);
  AesCrypt badIv(AesCrypt::ENCRYPT, KEY, sizeof KEY, IV, 8);
  AesCrypt badPasswordOperation(static_cast<AesCrypt::Operation>(2), password, 6, salt);
  AesCrypt* objects[] = {&badOperation, &badKey, &badIv, &badPasswordOperation};
  for (AesCrypt* object : objects) {
    EXPECT_FALSE(object->isValid());
    std::string out = "untouched";
    EXPECT_FALSE(object->encrypt("abc", 3, out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(object->decrypt("0123456789abcdef", 16, out));
    EXPECT_EQ(out, "untouched");
  }
}

TEST(AesCrypt, InputThatDoesNotDecryptFailsWithEmptyOutput) {
  AesCrypt encryptor(AesCrypt::ENCRYPT, KEY, sizeof KEY, IV, sizeof IV);
  const std::string plain = pattern(100);
  std::string cipher;
  ASSERT_TRUE(encryptor.encrypt(plain.data(), plain.size(), cipher));

  unsigned char otherKey[32];
  std::copy(KEY, KEY + 32, otherKey);
  otherKey[0] ^= 0x01;
  AesCrypt rightKey(AesCrypt::DECRYPT, KEY, sizeof KEY, IV, sizeof IV);
  AesCrypt wrongKey(AesCrypt::DECRYPT, otherKey, sizeof otherKey, IV, sizeof IV);

  std::string damaged = cipher;
  damaged[damaged.size() - 1] ^= 0x5A;
  const struct {
    const char* what;
    AesCrypt* decryptor;
    std::string input;
  } cases[] = {
      {"wrong key", &wrongKey, cipher},
      {"damaged last block", &rightKey, damaged},
      {"cut inside a block", &rightKey, cipher.substr(0, cipher.size() - 1)},
      {"empty input", &rightKey, std::string()},
  };
  for (const auto& c : cases) {
    std::string out = "previous content";
    EXPECT_FALSE(c.decryptor->decrypt(c.input.data(), c.input.size(), out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  // The object stays usable after a failure.
  std::string back;
  ASSERT_TRUE(rightKey.decrypt(cipher.data(), cipher.size(), back));
  EXPECT_EQ(back, plain);
}

}  // namespace

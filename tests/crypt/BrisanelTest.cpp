#include <gtest/gtest.h>

#include <string>

#include "src/crypt/Brisanel.h"
#include "src/util/OptionsStore.h"
#include "support/TempRoot.h"
#include "src/util/AesCrypt.h"
#include "src/util/Base64.h"

namespace {

using qvp::Brisanel;

TEST(Brisanel, RoundTripsWithoutLineFeeds) {
  const std::string texts[] = {"",
                               "p",
                               "proxy password",
                               std::string(15, 'x'),
                               std::string(16, 'y'),
                               std::string(1000, 'z'),
                               std::string("with\0nul\nand line feed", 22)};
  for (const std::string& plain : texts) {
    std::string encrypted;
    ASSERT_TRUE(Brisanel::encryptString(plain, encrypted)) << "length " << plain.size();
    EXPECT_FALSE(encrypted.empty()) << "length " << plain.size();
    EXPECT_EQ(encrypted.find('\n'), std::string::npos) << "length " << plain.size();
    EXPECT_EQ(encrypted.find(':'), std::string::npos) << "length " << plain.size();
    std::string back = "old";
    ASSERT_TRUE(Brisanel::decryptString(encrypted, back)) << "length " << plain.size();
    EXPECT_EQ(back, plain);
  }
}

TEST(Brisanel, EncryptsWithTheBuiltInPasswordAndSalt) {
  const std::string password = "\x4a\x1f\x9c\x3e\x7d\x58";
  qvp::AesCrypt decryptor(qvp::AesCrypt::DECRYPT, reinterpret_cast<const unsigned char*>(password.data()),
                          password.size(), reinterpret_cast<const unsigned char*>("Wxk9-Rvq"));
  std::string encrypted;
  ASSERT_TRUE(Brisanel::encryptString("secret", encrypted));
  std::string cipher;
  qvp::base64::decode(encrypted.data(), encrypted.size(), cipher, false);
  std::string plain;
  ASSERT_TRUE(decryptor.decrypt(cipher.data(), cipher.size(), plain));
  EXPECT_EQ(plain, "secret");
}

TEST(Brisanel, TextThatDoesNotDecryptFailsWithEmptyOutput) {
  Brisanel::Key other;
  ASSERT_TRUE(Brisanel::keyFromText("0102030405", "Salt_123", other));
  std::string underOtherKey;
  ASSERT_TRUE(Brisanel::encryptString("proxy password", underOtherKey, other));
  std::string good;
  ASSERT_TRUE(Brisanel::encryptString("proxy password", good));

  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"another key", underOtherKey},
      {"not base64", "!!!not base64!!!"},
      {"empty text", ""},
      {"cut text", good.substr(0, good.size() - 8)},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    EXPECT_FALSE(Brisanel::decryptString(c.text, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  std::string back;
  ASSERT_TRUE(Brisanel::decryptString(underOtherKey, back, other));
  EXPECT_EQ(back, "proxy password");
}

TEST(Brisanel, KeyFromTextAcceptsHexPasswordAndEightCharacterSalt) {
  const struct {
    const char* passwordHex;
    const char* salt;
    bool accepted;
  } cases[] = {
      {Brisanel::BUILT_IN_PASSWORD_HEX, Brisanel::BUILT_IN_SALT, true},
      {"00", "12345678", true},
      {"", "12345678", false},
      {"abc", "12345678", false},
      {"zz", "12345678", false},
      {"0102", "1234567", false},
      {"0102", "123456789", false},
  };
  for (const auto& c : cases) {
    Brisanel::Key key;
    key.password = "old";
    EXPECT_EQ(Brisanel::keyFromText(c.passwordHex, c.salt, key), c.accepted)
        << "password " << c.passwordHex << " salt " << c.salt;
    if (!c.accepted) {
      EXPECT_TRUE(key.password.empty() && key.salt.empty()) << c.passwordHex << " " << c.salt;
    }
  }
  const Brisanel::Key builtIn = Brisanel::builtInKey();
  EXPECT_EQ(builtIn.password, std::string("\x4a\x1f\x9c\x3e\x7d\x58"));
  EXPECT_EQ(builtIn.salt, "Wxk9-Rvq");
}

TEST(Brisanel, AnUnusableKeyFailsToEncrypt) {
  Brisanel::Key broken;
  broken.password = "pw";
  broken.salt = "short";
  std::string out = "old";
  EXPECT_FALSE(Brisanel::encryptString("text", out, broken));
  EXPECT_TRUE(out.empty());
}

TEST(Brisanel, KeyMaterialComesFromTheSettings) {
  qvp_test::TempRoot root;
  root.enableLog();
  qvp::OptionsStore options;
  Brisanel::Key key;
  ASSERT_TRUE(Brisanel::keyFromSettings(options, key));  // absent: the built-in key
  EXPECT_EQ(key.password, Brisanel::builtInKey().password);
  EXPECT_EQ(key.salt, Brisanel::builtInKey().salt);

  options.setOptionString(Brisanel::PASSWORD_OPTION, "00112233445566778899", false);
  options.setOptionString(Brisanel::SALT_OPTION, "Salt-123", false);
  ASSERT_TRUE(Brisanel::keyFromSettings(options, key));
  std::string encrypted;
  std::string decrypted;
  ASSERT_TRUE(Brisanel::encryptString("proxy password", encrypted, key));
  EXPECT_FALSE(Brisanel::decryptString(encrypted, decrypted));  // not under the built-in key
  ASSERT_TRUE(Brisanel::decryptString(encrypted, decrypted, key));
  EXPECT_EQ(decrypted, "proxy password");
  EXPECT_EQ(root.logText().find("00112233445566778899"), std::string::npos);

  options.setOptionString(Brisanel::SALT_OPTION, "short", false);
  EXPECT_FALSE(Brisanel::keyFromSettings(options, key));
  EXPECT_NE(root.logText().find("Invalid key material in setting: brisanel_password"), std::string::npos);
}

}  // namespace

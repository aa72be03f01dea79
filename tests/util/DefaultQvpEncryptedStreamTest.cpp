#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/OptionsStore.h"
#include "support/TempRoot.h"

namespace {

using qvp::DefaultQvpEncryptedStream;

std::string pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeStoredFile(const std::string& path, const std::string& plain,
                     const DefaultQvpEncryptedStream::Key& key = DefaultQvpEncryptedStream::builtInKey()) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  {
    DefaultQvpEncryptedStream stream(file, key);
    stream.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    EXPECT_EQ(stream.finalize(), 16);
  }
  file.close();
}

// Reads a stored file to its end; false when the read failed.
bool readStoredFile(const std::string& path, std::string& plain,
                    const DefaultQvpEncryptedStream::Key& key = DefaultQvpEncryptedStream::builtInKey()) {
  std::ifstream file(path, std::ios::binary);
  DefaultQvpEncryptedStream stream(file, key);
  std::ostringstream out;
  char chunk[4096];
  while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0) out.write(chunk, stream.gcount());
  plain = out.str();
  return !stream.bad();
}

// Decrypts a stored file as a whole in memory; false when it does not decrypt,
// and then nothing of it is left.
bool decryptStoredFileInPlace(const std::string& path, std::string& plain,
                              const DefaultQvpEncryptedStream::Key& key = DefaultQvpEncryptedStream::builtInKey()) {
  plain = readBytes(path);
  const bool decrypted = DefaultQvpEncryptedStream::decryptInPlace(plain, key);
  if (!decrypted) {
    EXPECT_EQ(plain, "");
  }
  return decrypted;
}

// `openssl enc -aes-128-cbc` with the built-in key and IV; `direction` is "-e" or "-d".
bool opensslEnc(const char* direction, const std::string& in, const std::string& out) {
  const std::string command =
      std::string("openssl enc -aes-128-cbc ") + direction + " -K " + DefaultQvpEncryptedStream::BUILT_IN_KEY_HEX +
      " -iv " + DefaultQvpEncryptedStream::BUILT_IN_IV_HEX + " -in '" + in + "' -out '" + out + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(DefaultQvpEncryptedStream, StoredFilesAreAes128CbcOfTheirContent) {
  qvp_test::TempRoot root;
  const std::string stored = root.dir() + "/reprovision.db";
  const std::string plainPath = root.dir() + "/plain";
  const std::string oracle = root.dir() + "/oracle";
  for (size_t size : {0, 1, 15, 16, 17, 2048, 2064, 1 << 20}) {
    const std::string plain = pattern(size);
    writeStoredFile(stored, plain);
    const std::string cipher = readBytes(stored);
    EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16) << "size " << size;

    ASSERT_TRUE(opensslEnc("-d", stored, plainPath)) << "size " << size;
    EXPECT_TRUE(readBytes(plainPath) == plain) << "size " << size;
    ASSERT_TRUE(opensslEnc("-e", plainPath, oracle)) << "size " << size;
    EXPECT_TRUE(readBytes(oracle) == cipher) << "size " << size;

    std::string back;
    EXPECT_TRUE(readStoredFile(stored, back)) << "size " << size;
    EXPECT_TRUE(back == plain) << "size " << size << " read back " << back.size() << " bytes";
    EXPECT_TRUE(decryptStoredFileInPlace(stored, back)) << "size " << size;
    EXPECT_TRUE(back == plain) << "size " << size << " decrypted in place " << back.size() << " bytes";
  }
}

TEST(DefaultQvpEncryptedStream, FilesThatDoNotDecryptFailToRead) {
  qvp_test::TempRoot root;
  const std::string stored = root.dir() + "/sdr.db";
  const std::string plain = pattern(5000);
  writeStoredFile(stored, plain);
  const std::string cipher = readBytes(stored);
  std::string back;

  DefaultQvpEncryptedStream::Key otherKey;
  ASSERT_TRUE(DefaultQvpEncryptedStream::keyFromText("00112233445566778899aabbccddeeff",
                                                     DefaultQvpEncryptedStream::BUILT_IN_IV_HEX, otherKey));
  EXPECT_FALSE(readStoredFile(stored, back, otherKey)) << "wrong key";
  EXPECT_FALSE(decryptStoredFileInPlace(stored, back, otherKey)) << "wrong key";

  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"cut inside a block", cipher.substr(0, cipher.size() - 5)},
      {"plain text", "a plain text file of 29 bytes"},
  };
  for (const auto& c : cases) {
    std::ofstream(stored, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_FALSE(readStoredFile(stored, back)) << c.what;
    EXPECT_FALSE(decryptStoredFileInPlace(stored, back)) << c.what;
  }

  // A file cut at a block boundary may pass the padding check by chance; it never
  // reads back whole.
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << cipher.substr(0, 2048);
  const bool read = readStoredFile(stored, back);
  EXPECT_TRUE(!read || back.size() < plain.size());
  const bool decrypted = decryptStoredFileInPlace(stored, back);
  EXPECT_TRUE(!decrypted || back.size() < plain.size());
}

TEST(DefaultQvpEncryptedStream, AnEmptyFileReadsAsEmptyOnlyWhenItHoldsTheOneBlock) {
  qvp_test::TempRoot root;
  const std::string stored = root.dir() + "/empty.db";
  writeStoredFile(stored, "");
  EXPECT_EQ(readBytes(stored).size(), 16u);
  std::string back = "old";
  EXPECT_TRUE(readStoredFile(stored, back));
  EXPECT_EQ(back, "");
  back = "old";
  EXPECT_TRUE(decryptStoredFileInPlace(stored, back));
  EXPECT_EQ(back, "");

  std::ofstream(stored, std::ios::binary | std::ios::trunc).close();
  EXPECT_FALSE(readStoredFile(stored, back));
  EXPECT_FALSE(decryptStoredFileInPlace(stored, back));
}

TEST(DefaultQvpEncryptedStream, KeysComeFromHexText) {
  const struct {
    const char* key;
    const char* iv;
    bool accepted;
  } cases[] = {
      {DefaultQvpEncryptedStream::BUILT_IN_KEY_HEX, DefaultQvpEncryptedStream::BUILT_IN_IV_HEX, true},
      {"00112233445566778899AABBCCDDEEFF", "ffeeddccbbaa99887766554433221100", true},
      {"00112233445566778899aabbccddeef", "ffeeddccbbaa99887766554433221100", false},
      {"00112233445566778899aabbccddeeff00", "ffeeddccbbaa99887766554433221100", false},
      {"00112233445566778899aabbccddeegg", "ffeeddccbbaa99887766554433221100", false},
      {"00112233445566778899aabbccddeeff", "", false},
  };
  for (const auto& c : cases) {
    DefaultQvpEncryptedStream::Key key;
    EXPECT_EQ(DefaultQvpEncryptedStream::keyFromText(c.key, c.iv, key), c.accepted) << c.key << " " << c.iv;
    EXPECT_EQ(key.key.size(), c.accepted ? 16u : 0u) << c.key << " " << c.iv;
    EXPECT_EQ(key.iv.size(), c.accepted ? 16u : 0u) << c.key << " " << c.iv;
  }
}

TEST(DefaultQvpEncryptedStream, KeyAndIvComeFromTheSettings) {
  qvp_test::TempRoot root;
  root.enableLog();
  qvp::OptionsStore options;
  qvp::DefaultQvpEncryptedStream::Key key;
  ASSERT_TRUE(qvp::DefaultQvpEncryptedStream::keyFromSettings(options, key));
  EXPECT_EQ(key.key, qvp::DefaultQvpEncryptedStream::builtInKey().key);
  EXPECT_EQ(key.iv, qvp::DefaultQvpEncryptedStream::builtInKey().iv);

  options.setOptionString(qvp::DefaultQvpEncryptedStream::KEY_OPTION, "000102030405060708090a0b0c0d0e0f", false);
  options.setOptionString(qvp::DefaultQvpEncryptedStream::IV_OPTION, "f0e0d0c0b0a090807060504030201000", false);
  ASSERT_TRUE(qvp::DefaultQvpEncryptedStream::keyFromSettings(options, key));
  EXPECT_EQ(key.key, std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));
  EXPECT_EQ(root.logText().find("000102030405060708090a0b0c0d0e0f"), std::string::npos);

  options.setOptionString(qvp::DefaultQvpEncryptedStream::IV_OPTION, "not hex", false);
  EXPECT_FALSE(qvp::DefaultQvpEncryptedStream::keyFromSettings(options, key));
  EXPECT_NE(root.logText().find("Invalid key material in setting: policy_stream_key"), std::string::npos);
}

}  // namespace

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "src/util/AesCryptStream.h"

namespace {

using qvp::AesCryptStream;

const std::string KEY = "0123456789abcdef";
const std::string IV = "fedcba9876543210";

std::string pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 131 + 17) & 0xFF);
  return data;
}

// Writes `plain` in pieces of `piece` bytes (0: in one write) and finalizes.
std::string encryptInPieces(const std::string& plain, size_t piece) {
  std::stringbuf target;
  {
    AesCryptStream stream(&target, KEY, IV);
    if (piece == 0) {
      stream.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    } else {
      for (size_t i = 0; i < plain.size(); i += piece) {
        const size_t count = std::min(piece, plain.size() - i);
        if (count == 1) {
          stream.put(plain[i]);
        } else {
          stream.write(plain.data() + i, static_cast<std::streamsize>(count));
        }
      }
    }
    EXPECT_EQ(stream.finalize(), 16);
    EXPECT_TRUE(stream.good());
  }
  return target.str();
}

// Reads the stream to its end; false when the read failed.
bool decrypt(const std::string& cipher, std::string& plain, const std::string& key = KEY) {
  std::stringbuf source(cipher);
  AesCryptStream stream(&source, key, IV);
  plain.clear();
  char chunk[777];
  while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0) {
    plain.append(chunk, static_cast<size_t>(stream.gcount()));
  }
  return !stream.bad();
}

TEST(AesCryptStream, OutputIsWholeBlocksWithPadding) {
  const struct {
    size_t plain;
    size_t cipher;
  } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {2048, 2064}, {2064, 2080}, {5000, 5008}};
  for (const auto& c : cases) {
    const std::string plain = pattern(c.plain);
    const std::string cipher = encryptInPieces(plain, 0);
    EXPECT_EQ(cipher.size(), c.cipher) << "size " << c.plain;
    std::string back;
    EXPECT_TRUE(decrypt(cipher, back)) << "size " << c.plain;
    EXPECT_EQ(back, plain) << "size " << c.plain;
  }
}

TEST(AesCryptStream, WriteSizesDoNotChangeTheOutput) {
  const std::string plain = pattern(5000);
  const std::string whole = encryptInPieces(plain, 0);
  for (size_t piece : {1, 3, 15, 17, 2047, 2064, 2065, 4999}) {
    EXPECT_EQ(encryptInPieces(plain, piece), whole) << "pieces of " << piece;
  }
}

TEST(AesCryptStream, ReadsCharacterByCharacter) {
  const std::string plain = pattern(3000);
  std::stringbuf source(encryptInPieces(plain, 0));
  AesCryptStream stream(&source, KEY, IV);
  std::string back;
  for (int c = stream.get(); c != std::char_traits<char>::eof(); c = stream.get()) back.push_back(static_cast<char>(c));
  EXPECT_FALSE(stream.bad());
  EXPECT_EQ(back, plain);
}

TEST(AesCryptStream, WithoutFinalizeTheOutputIsIncompleteAndDoesNotReadBack) {
  const std::string plain = pattern(100);
  std::stringbuf target;
  {
    AesCryptStream stream(&target, KEY, IV);
    stream.write(plain.data(), static_cast<std::streamsize>(plain.size()));
  }
  EXPECT_EQ(target.str().size(), 96u);
  std::string back;
  const bool read = decrypt(target.str(), back);
  EXPECT_TRUE(!read || back.size() < plain.size());
  EXPECT_EQ(back, plain.substr(0, back.size()));
}

TEST(AesCryptStream, FailuresCarryTheirMessageWhenTheStreamAsksForExceptions) {
  const std::string cipher = encryptInPieces(pattern(100), 0);
  const struct {
    const char* what;
    std::string source;
    std::string key;
    const char* message;
  } cases[] = {
      {"wrong key", cipher, "another 16 bytes", "EVP_DecryptFinal_ex failed."},
      {"cut inside a block", cipher.substr(0, cipher.size() - 3), KEY, "EVP_DecryptFinal_ex failed."},
      {"plain text", "plain text that is not encrypted", KEY, "EVP_DecryptFinal_ex failed."},
      {"short key", cipher, "short", "Failed to initialize decryption."},
  };
  for (const auto& c : cases) {
    std::stringbuf source(c.source);
    AesCryptStream stream(&source, c.key, IV);
    stream.exceptions(std::ios::badbit);
    std::string message;
    try {
      char text[4096];
      stream.read(text, sizeof text);
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.message) << c.what;
  }
}

TEST(AesCryptStream, FailedReadsSetTheBadState) {
  const std::string cipher = encryptInPieces(pattern(100), 0);
  std::string back;
  EXPECT_FALSE(decrypt(cipher, back, "another 16 bytes"));
  EXPECT_FALSE(decrypt(cipher.substr(0, 40), back));
  EXPECT_TRUE(decrypt(cipher, back));
}

TEST(AesCryptStream, AShortKeyMakesWritingFail) {
  std::stringbuf target;
  AesCryptStream stream(&target, "short", IV);
  stream.write("abc", 3);
  stream.flush();
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ(stream.finalize(), -1);
  EXPECT_EQ(target.str(), "");
}

// A target that takes only `room` bytes, like a full disk.
class FullTarget : public std::stringbuf {
 public:
  explicit FullTarget(size_t room) : room_(room) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const std::streamsize taken = std::min<std::streamsize>(count, static_cast<std::streamsize>(room_));
    room_ -= static_cast<size_t>(taken);
    return std::stringbuf::xsputn(data, taken);
  }

 private:
  size_t room_;
};

TEST(AesCryptStream, ATargetThatTakesNothingMoreFailsTheStream) {
  const std::string plain = pattern(10000);
  FullTarget target(4096);
  AesCryptStream stream(&target, KEY, IV);
  stream.write(plain.data(), static_cast<std::streamsize>(plain.size()));
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ(stream.finalize(), -1);

  FullTarget noRoomForTheLastBlock(16);
  AesCryptStream small(&noRoomForTheLastBlock, KEY, IV);
  small.write(plain.data(), 20);
  EXPECT_EQ(small.finalize(), -1);
  EXPECT_TRUE(small.bad());
}

}  // namespace

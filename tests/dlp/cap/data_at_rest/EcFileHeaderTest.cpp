#include "src/dlp/cap/data_at_rest/EcFileHeader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/ContainerTestSupport.h"
#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/util/FileDescriptor.h"
#include "support/TempRoot.h"

namespace {

using container_test::hasLogLine;
using container_test::hex;
using container_test::runTool;
using ec_crypt::EcFileHeaderBase;
using ec_crypt::EcFileHeaderV3;
using ec_crypt::EcIOError;

// A header whose every field holds a value of its own, so that a field written
// at the wrong offset or in the wrong order shows.
EcFileHeaderV3 distinctHeader() {
  EcFileHeaderV3 header;
  header.magic = ec_crypt::EC_FILE_MAGIC;
  header.version = 0x0203;
  header.headerSize = 0x0405;
  header.algorithm = 0x0607;
  header.flag1 = 0x08;
  header.flag2 = 0x09;
  for (size_t i = 0; i < sizeof header.headerKey; ++i) header.headerKey[i] = static_cast<uint8_t>(0x10 + i);
  header.plainLengthHigh = 0x1718;
  header.plainLengthLow = 0x191A1B1C;
  for (size_t i = 0; i < 16; ++i) header.md5[i] = static_cast<uint8_t>(0x20 + i);
  for (size_t i = 0; i < 16; ++i) header.keyCheck[i] = static_cast<uint8_t>(0x30 + i);
  for (size_t i = 0; i < 32; ++i) header.wrappedKey1[i] = static_cast<uint8_t>(0x40 + i);
  for (size_t i = 0; i < 32; ++i) header.wrappedKey2[i] = static_cast<uint8_t>(0x60 + i);
  for (size_t i = 0; i < 32; ++i) header.headerHmac[i] = static_cast<uint8_t>(0x80 + i);
  for (size_t i = 0; i < 32; ++i) header.sha256[i] = static_cast<uint8_t>(0xA0 + i);
  return header;
}

TEST(EcFileHeader, FieldsStandLittleEndianAtTheirOffsets) {
  uint8_t bytes[EcFileHeaderV3::ENCODED_SIZE];
  distinctHeader().encode(bytes);
  const std::string expected =
      "691e8dc1" "0302" "0504" "0706" "08" "09" "101112131415" "1817" "1c1b1a19"
      "202122232425262728292a2b2c2d2e2f" "303132333435363738393a3b3c3d3e3f"
      "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
      "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
      "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
  EXPECT_EQ(hex(bytes, sizeof bytes), expected);

  EcFileHeaderV3 decoded;
  decoded.decode(bytes);
  uint8_t again[EcFileHeaderV3::ENCODED_SIZE];
  decoded.encode(again);
  EXPECT_EQ(hex(again, sizeof again), expected);
  EXPECT_EQ(decoded.magic, ec_crypt::EC_FILE_MAGIC);
  EXPECT_EQ(decoded.plainLengthHigh, 0x1718);
  EXPECT_EQ(decoded.plainLengthLow, 0x191A1B1Cu);
}

TEST(EcFileHeader, TheSharedPartIsTheFirst152Bytes) {
  uint8_t whole[EcFileHeaderV3::ENCODED_SIZE];
  uint8_t base[EcFileHeaderBase::ENCODED_SIZE];
  const EcFileHeaderV3 header = distinctHeader();
  header.encode(whole);
  header.encodeBase(base);
  EXPECT_EQ(hex(base, sizeof base), hex(whole, sizeof base));
}

TEST(EcFileHeader, BodyIvIsBytesEightToTwentyThree) {
  uint8_t iv[ec_crypt::EC_IV_LENGTH];
  distinctHeader().bodyIv(iv);
  EXPECT_EQ(hex(iv, sizeof iv), "0706" "08" "09" "101112131415" "1817" "1c1b1a19");
}

struct LengthCase {
  uint64_t length;
  uint16_t high;
  uint32_t low;
  const char* bytes18To23;
};

TEST(EcFileHeader, LengthSplitsIntoItsTwoFields) {
  const LengthCase cases[] = {
      {0, 0, 0, "000000000000"},
      {1, 0, 1, "000001000000"},
      {0xFFFFFFFFull, 0, 0xFFFFFFFFu, "0000ffffffff"},
      {0x100000000ull, 1, 0, "010000000000"},
      {0x100000001ull, 1, 1, "010001000000"},
      {0x123456789ABCull, 0x1234, 0x56789ABCu, "3412bc9a7856"},
      {0xFFFFFFFFFFFFull, 0xFFFF, 0xFFFFFFFFu, "ffffffffffff"},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.length);
    EcFileHeaderV3 header;
    header.setPlainLength(c.length);
    EXPECT_EQ(header.plainLengthHigh, c.high);
    EXPECT_EQ(header.plainLengthLow, c.low);
    EXPECT_EQ(header.plainLength(), c.length);
    uint8_t bytes[EcFileHeaderV3::ENCODED_SIZE];
    header.encode(bytes);
    EXPECT_EQ(hex(bytes + 18, 6), c.bytes18To23);
  }
}

struct ValidityCase {
  const char* name;
  uint32_t magic;
  uint16_t version;
  uint16_t headerSize;
  uint64_t bytesRead;
  bool valid;
  const char* level;
  const char* line;
};

TEST(ValidEncryptedFileHeader, AcceptsOnlyCompleteVersionTwoThreeAndFourHeaders) {
  const uint32_t magic = ec_crypt::EC_FILE_MAGIC;
  const ValidityCase cases[] = {
      {"version 3", magic, 3, 184, 184, true, nullptr, nullptr},
      {"version 2", magic, 2, 152, 152, true, nullptr, nullptr},
      {"nothing read", magic, 3, 184, 0, false, "WARN", "Buffer too small for encrypted file header"},
      {"7 bytes", magic, 3, 184, 7, false, "WARN", "Buffer too small for encrypted file header"},
      {"other magic", 0x691E8DC1, 3, 184, 184, false, "WARN", "Magic mismatch in encrypted file header."},
      {"version 3 of 152 bytes", magic, 3, 152, 152, false, "WARN", "Invalid header size for version 3"},
      {"version 3 cut short", magic, 3, 184, 100, false, "WARN", "Failed to read enough for an encrypted file header"},
      {"version 3 as 152 read", magic, 3, 184, 152, false, "WARN",
       "Failed to read enough for an encrypted file header"},
      {"version 2 of 184 bytes", magic, 2, 184, 184, false, "WARN", "Invalid header size for version 2"},
      {"version 2 cut short", magic, 2, 152, 151, false, "WARN", "Failed to read enough for an encrypted file header"},
      {"version 1", magic, 1, 152, 152, false, "ERROR", "Encrypted file header version 1 support is not implemented."},
      {"version 4", magic, 4, 184, 184, true, nullptr, nullptr},
      {"version 4 of 152 bytes", magic, 4, 152, 152, false, "WARN", "Invalid header size for version 4"},
      {"version 5", magic, 5, 184, 184, false, "WARN", "Unknown encrypted file version: 5"},
      {"version 0", magic, 0, 184, 184, false, "WARN", "Unknown encrypted file version: 0"},
  };
  for (const ValidityCase& c : cases) {
    SCOPED_TRACE(c.name);
    qvp_test::TempRoot root;
    root.enableLog();
    EcFileHeaderBase header;
    header.magic = c.magic;
    header.version = c.version;
    header.headerSize = c.headerSize;
    EXPECT_EQ(ec_crypt_util::validEncryptedFileHeader(header, c.bytesRead), c.valid);
    const std::string log = root.logText();
    if (c.line == nullptr) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(hasLogLine(log, c.level, c.line)) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
  }
}

// Writes `bytes` to a new file and reads a container header from it.
uint64_t readHeaderFrom(const qvp_test::TempRoot& root, const std::string& bytes, EcFileHeaderV3& header) {
  const std::string path = root.path("/header.bin");
  container_test::writeWhole(path, bytes);
  const qvp::FileDescriptor file(open(path.c_str(), O_RDONLY));
  return ec_crypt_util::readEncryptedFileHeader(file.get(), header);
}

std::string encodedHeader(uint16_t version, uint16_t headerSize) {
  EcFileHeaderV3 header = distinctHeader();
  header.version = version;
  header.headerSize = headerSize;
  uint8_t bytes[EcFileHeaderV3::ENCODED_SIZE];
  header.encode(bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

TEST(ReadEncryptedFileHeader, ReadsTheDigestOnlyOfAVersionThreeHeader) {
  qvp_test::TempRoot root;
  EcFileHeaderV3 header;
  EXPECT_EQ(readHeaderFrom(root, encodedHeader(3, 184) + "body", header), 184u);
  EXPECT_EQ(header.sha256[0], 0xA0);
  EXPECT_TRUE(ec_crypt_util::validEncryptedFileHeader(header, 184));

  EcFileHeaderV3 second;
  EXPECT_EQ(readHeaderFrom(root, encodedHeader(2, 152) + "body", second), 152u);
  EXPECT_EQ(second.sha256[0], 0);

  EcFileHeaderV3 third;
  EXPECT_EQ(readHeaderFrom(root, encodedHeader(3, 152) + std::string(100, 'x'), third), 152u);
  EXPECT_EQ(third.sha256[0], 0);
}

TEST(ReadEncryptedFileHeader, AShortFileIsRefusedAsNotReadEnough) {
  qvp_test::TempRoot root;
  root.enableLog();
  EcFileHeaderV3 header;
  const uint64_t read = readHeaderFrom(root, encodedHeader(3, 184).substr(0, 100), header);
  EXPECT_EQ(read, 100u);
  EXPECT_FALSE(ec_crypt_util::validEncryptedFileHeader(header, read));
  EXPECT_TRUE(hasLogLine(root.logText(), "WARN", "Failed to read enough for an encrypted file header"));

  // 152 bytes of a version-3 header and 10 more: 162 bytes read.
  EcFileHeaderV3 cut;
  EXPECT_EQ(readHeaderFrom(root, encodedHeader(3, 184).substr(0, 162), cut), 162u);
  EXPECT_FALSE(ec_crypt_util::validEncryptedFileHeader(cut, 162));
}

// The header of `distinctHeader` with the metadata of the file at `path`.
EcFileHeaderV3 withMetadataOf(const std::string& path) {
  EcFileHeaderV3 header = distinctHeader();
  ec_crypt_util::updateHeaderWithMetadata(path, header);
  return header;
}

TEST(UpdateHeaderWithMetadata, StoresLengthAndDigestsAsTheToolsCompute) {
  qvp_test::TempRoot root;
  const size_t sizes[] = {0, 1, 16, 4095, 4096, 4097, 100000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string path = root.path("/plain-" + std::to_string(size));
    container_test::writeWhole(path, container_test::sampleBytes(size, static_cast<unsigned>(size)));
    const EcFileHeaderV3 header = withMetadataOf(path);
    EXPECT_EQ(header.plainLength(), size);
    EXPECT_EQ(hex(header.md5, sizeof header.md5), container_test::digestOf(runTool({"/usr/bin/md5sum", path})));
    EXPECT_EQ(hex(header.sha256, sizeof header.sha256),
              container_test::digestOf(runTool({"/usr/bin/sha256sum", path})));

    // Every other byte stays as it was.
    uint8_t before[EcFileHeaderV3::ENCODED_SIZE];
    uint8_t after[EcFileHeaderV3::ENCODED_SIZE];
    distinctHeader().encode(before);
    header.encode(after);
    EXPECT_EQ(hex(after, 18), hex(before, 18));
    EXPECT_EQ(hex(after + 40, 112), hex(before + 40, 112));
  }
}

TEST(UpdateHeaderWithMetadata, AnEmptyFileGivesTheDigestsOfNothing) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/empty");
  container_test::writeWhole(path, "");
  const EcFileHeaderV3 header = withMetadataOf(path);
  EXPECT_EQ(header.plainLengthHigh, 0);
  EXPECT_EQ(header.plainLengthLow, 0u);
  EXPECT_EQ(hex(header.md5, 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(header.sha256, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(UpdateHeaderWithMetadata, ASparseFileOfFourGibibytesAndOneByteSetsTheHighField) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/sparse");
  {
    const qvp::FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(ftruncate(file.get(), 0x100000001LL), 0);
  }
  const EcFileHeaderV3 header = withMetadataOf(path);
  EXPECT_EQ(header.plainLengthHigh, 1);
  EXPECT_EQ(header.plainLengthLow, 1u);
  // The digests of 2^32 + 1 zero bytes, as python3's hashlib gives them.
  EXPECT_EQ(hex(header.md5, 16), "f18c798ff5d450dfe4d3acdc12b621ff");
  EXPECT_EQ(hex(header.sha256, 32), "fbb82f7b353676bb562eb82157fcf0ea42c36492ca13ee56dbf82c08b6802c5c");
}

TEST(UpdateHeaderWithMetadata, AFileThatCannotBeOpenedThrowsItsErrno) {
  qvp_test::TempRoot root;
  root.enableLog();
  EcFileHeaderV3 header = distinctHeader();
  const std::string missing = root.path("/missing");
  try {
    ec_crypt_util::updateHeaderWithMetadata(missing, header);
    FAIL() << "no exception";
  } catch (const EcIOError& error) {
    EXPECT_EQ(error.getCode(), ENOENT);
    EXPECT_STREQ(error.what(), "Failed to open source file for reading!");
  }
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", "Failed to open source file for reading! 2 " + missing));

  // A final link is never followed.
  const std::string target = root.path("/target");
  container_test::writeWhole(target, "secret");
  const std::string link = root.path("/link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_THROW(ec_crypt_util::updateHeaderWithMetadata(link, header), EcIOError);
  EXPECT_EQ(header.plainLengthLow, distinctHeader().plainLengthLow);
}

TEST(UpdateHeaderWithMetadata, AReadErrorThrowsAndLeavesTheHeader) {
  qvp_test::TempRoot root;
  root.enableLog();
  // Reading a folder fails with EISDIR.
  const qvp::FileDescriptor folder(open(root.dir().c_str(), O_RDONLY | O_DIRECTORY));
  EcFileHeaderV3 header = distinctHeader();
  try {
    ec_crypt_util::updateHeaderWithMetadata(folder.get(), "folder", header);
    FAIL() << "no exception";
  } catch (const EcIOError& error) {
    EXPECT_EQ(error.getCode(), EISDIR);
    EXPECT_STREQ(error.what(), "Failed to read!");
  }
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", "Failed to read: 21"));
  uint8_t before[EcFileHeaderV3::ENCODED_SIZE];
  uint8_t after[EcFileHeaderV3::ENCODED_SIZE];
  distinctHeader().encode(before);
  header.encode(after);
  EXPECT_EQ(hex(after, sizeof after), hex(before, sizeof before));
}

}  // namespace

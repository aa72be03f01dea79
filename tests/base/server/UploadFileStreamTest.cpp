#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/server/UploadFileStream.h"
#include "support/TempRoot.h"

namespace {

using qvp::UploadFileStream;
using qvp_test::TempRoot;

const uint64_t PART = 524288;

// Bytes that differ from part to part, so a part read from the wrong place shows.
std::string patternedContent(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
  return content;
}

// Every part in order, each read through `chunk`-byte reads until the stream
// hands out nothing more.
std::vector<std::string> readAllParts(UploadFileStream& stream, size_t chunk) {
  std::vector<std::string> parts;
  std::vector<char> buffer(chunk);
  for (unsigned part = 0; stream.setPartToUpload(part); ++part) {
    std::string data;
    while (size_t count = stream.read(buffer.data(), buffer.size())) data.append(buffer.data(), count);
    EXPECT_EQ(stream.getCurrentPartSize(), data.size()) << "part " << part;
    parts.push_back(data);
  }
  return parts;
}

struct PartsCase {
  size_t fileSize;
  std::vector<uint64_t> partSizes;
};

class UploadFileStreamParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(UploadFileStreamParts, SplitsTheFileIntoPartsOfAtMost512KiB) {
  TempRoot root;
  const std::string content = patternedContent(GetParam().fileSize);
  root.writeFile("/data/file.bin", content);
  for (size_t chunk : {size_t(1000), size_t(16384), size_t(2 * PART)}) {
    UploadFileStream stream(root.path("/data/file.bin"));
    ASSERT_EQ(GetParam().fileSize, stream.getFileSize());
    const std::vector<std::string> parts = readAllParts(stream, chunk);
    std::vector<uint64_t> sizes;
    std::string joined;
    for (const std::string& part : parts) {
      sizes.push_back(part.size());
      joined += part;
    }
    EXPECT_EQ(GetParam().partSizes, sizes) << "read in chunks of " << chunk;
    EXPECT_TRUE(joined == content) << "read in chunks of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadFileStreamParts,
                         ::testing::Values(PartsCase{0, {0}}, PartsCase{1, {1}}, PartsCase{PART - 1, {PART - 1}},
                                           PartsCase{PART, {PART, 0}}, PartsCase{PART + 1, {PART, 1}},
                                           PartsCase{2 * PART, {PART, PART, 0}},
                                           PartsCase{2 * PART + 3, {PART, PART, 3}}));

TEST(UploadFileStream, RepositionsOnAnEarlierPart) {
  TempRoot root;
  const std::string content = patternedContent(PART + 10);
  root.writeFile("/data/file.bin", content);
  UploadFileStream stream(root.path("/data/file.bin"));
  std::vector<char> buffer(PART);
  ASSERT_TRUE(stream.setPartToUpload(1));
  EXPECT_EQ(10u, stream.read(buffer.data(), buffer.size()));
  ASSERT_TRUE(stream.setPartToUpload(0));
  ASSERT_EQ(PART, stream.read(buffer.data(), buffer.size()));
  EXPECT_TRUE(std::string(buffer.data(), PART) == content.substr(0, PART));
  EXPECT_EQ(0u, stream.read(buffer.data(), buffer.size()));
}

TEST(UploadFileStream, HasNoPartBeyondTheLast) {
  TempRoot root;
  root.writeFile("/data/file.bin", patternedContent(PART));
  UploadFileStream stream(root.path("/data/file.bin"));
  EXPECT_TRUE(stream.setPartToUpload(1));
  EXPECT_FALSE(stream.setPartToUpload(2));
}

TEST(UploadFileStream, NamesTheFileByItsLastPathComponent) {
  TempRoot root;
  root.writeFile("/data/sub/report 1.txt", "x");
  EXPECT_EQ("report 1.txt", UploadFileStream(root.path("/data/sub/report 1.txt")).getFileName());
  EXPECT_EQ("plain-name", UploadFileStream("plain-name").getFileName());
}

TEST(UploadFileStream, AMissingFileHasNoPartAndIsLogged) {
  TempRoot root;
  root.enableLog();
  UploadFileStream stream(root.path("/data/missing.bin"));
  EXPECT_FALSE(stream.setPartToUpload(0));
  char buffer[16];
  EXPECT_EQ(0u, stream.read(buffer, sizeof(buffer)));
  EXPECT_NE(std::string::npos, root.logText().find("File stat error. " + root.path("/data/missing.bin") + ",2,"))
      << root.logText();
}

}  // namespace

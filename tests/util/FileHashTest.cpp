#include "src/util/FileHash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/util/ShellCommand.h"
#include "src/util/StringUtils.h"
#include "support/Md5Sum.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

const uint32_t NO_LIMIT = 4294967295u;

using qvp_test::md5sumOf;

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

void setModificationTime(const std::string& path, time_t modified) {
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileMd5, MatchesMd5sumForSizesAroundTheReadBlock) {
  TempRoot root;
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, 200000};
  for (size_t size : sizes) {
    root.writeFile("/file", randomBytes(size, static_cast<unsigned>(size)));
    const std::string path = root.path("/file");
    const std::string expected = md5sumOf(path);
    std::string hex;
    EXPECT_TRUE(qvp::getFileMd5Hash(path.c_str(), hex, true, NO_LIMIT)) << size;
    EXPECT_EQ(hex, expected) << size;
    std::string raw;
    EXPECT_TRUE(qvp::getFileMd5Hash(path.c_str(), raw, false, NO_LIMIT)) << size;
    ASSERT_EQ(raw.size(), 16u);
    std::string encoded;
    qvp::str::hexEncode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), encoded);
    EXPECT_EQ(encoded, expected) << size;
  }
}

TEST(Md5OfOpenFile, HashesTheSizeGivenFromTheStartWhateverTheOffset) {
  TempRoot root;
  const std::string content = randomBytes(200000, 7);
  root.writeFile("/file", content);
  const std::string path = root.path("/file");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
  std::string whole;
  EXPECT_TRUE(qvp::md5OfOpenFile(fd, content.size(), whole));
  EXPECT_EQ(whole, md5sumOf(path));

  // Grown after the open: only the size first seen is hashed.
  root.writeFile("/prefix", content.substr(0, 65537));
  root.writeFile("/file", content + std::string(100000, 'g'));
  std::string prefix;
  EXPECT_TRUE(qvp::md5OfOpenFile(fd, 65537, prefix));
  EXPECT_EQ(prefix, md5sumOf(root.path("/prefix")));

  // Cut short meanwhile: no digest.
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  std::string cut = "kept";
  EXPECT_FALSE(qvp::md5OfOpenFile(fd, content.size(), cut));
  EXPECT_EQ(cut, "kept");
  close(fd);
}

TEST(FileMd5, FileThatCannotBeOpenedClearsTheOutput) {
  TempRoot root;
  root.enableLog();
  std::string out = "stale";
  EXPECT_FALSE(qvp::getFileMd5Hash(root.path("/missing").c_str(), out, true, NO_LIMIT));
  EXPECT_EQ(out, "");
  EXPECT_NE(root.logText().find("Could not open file'" + root.path("/missing") + "', errno: 2"), std::string::npos)
      << root.logText();
}

TEST(FileMd5, ReadErrorIsAFailure) {
  TempRoot root;
  root.enableLog();
  qvp_test::makeDirectories(root.path("/folder"));
  // A folder named by its path is refused before any read (as every kind but a
  // regular file is: tests/util/SafeOpenCallersTest.cpp); as a stream it opens,
  // but reading it fails.
  std::string out = "stale";
  EXPECT_FALSE(qvp::getFileMd5Hash(root.path("/folder").c_str(), out, true, NO_LIMIT));
  EXPECT_EQ(out, "");

  FILE* stream = fopen(root.path("/folder").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  out = "unchanged";
  EXPECT_FALSE(qvp::getStreamMd5(stream, out, true));
  fclose(stream);
  EXPECT_EQ(out, "unchanged");
  EXPECT_NE(root.logText().find("Failed to read file"), std::string::npos);
}

TEST(FileMd5, StreamIsReadFromItsPositionToTheEnd) {
  TempRoot root;
  root.writeFile("/file", "skip this|hash this");
  root.writeFile("/tail", "hash this");
  FILE* stream = fopen(root.path("/file").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(fseek(stream, 10, SEEK_SET), 0);
  std::string out;
  EXPECT_TRUE(qvp::getStreamMd5(stream, out, true));
  fclose(stream);
  EXPECT_EQ(out, md5sumOf(root.path("/tail")));
}

TEST(Md5OfFile, ItemInsideAFileGivesTheContainingFilesDigest) {
  TempRoot root;
  root.writeFile("/x/archive.zip", randomBytes(5000, 7));
  const std::string expected = md5sumOf(root.path("/x/archive.zip"));
  std::string out;
  qvp::md5OfFile((root.path("/x/archive.zip") + "*[inner.doc]").c_str(), out, false, 0);
  EXPECT_EQ(out, expected);
  out.clear();
  qvp::md5OfFile((root.path("/x/archive.zip") + "*[a*[b]]").c_str(), out, true, NO_LIMIT);
  EXPECT_EQ(out, expected);
}

TEST(Md5OfFile, UnchangedFileIsAnsweredFromTheCache) {
  TempRoot root;
  const std::string path = root.path("/file");
  root.writeFile("/file", "first content");
  setModificationTime(path, 1500000000);
  const std::string first = md5sumOf(path);
  std::string out;
  qvp::md5OfFile(path.c_str(), out, true, NO_LIMIT);
  EXPECT_EQ(out, first);

  // Same path and modification time: the file is not read again.
  root.writeFile("/file", "other content");
  setModificationTime(path, 1500000000);
  const std::string second = md5sumOf(path);
  out.clear();
  qvp::md5OfFile(path.c_str(), out, true, NO_LIMIT);
  EXPECT_EQ(out, first);

  setModificationTime(path, 1500000001);
  qvp::md5OfFile(path.c_str(), out, true, NO_LIMIT);
  EXPECT_EQ(out, second) << "a new modification time is hashed afresh";
}

TEST(Md5OfFile, AnotherFileEvictsTheEntry) {
  TempRoot root;
  const std::string path = root.path("/file");
  root.writeFile("/file", "first content");
  root.writeFile("/other", "other file");
  setModificationTime(path, 1500000000);
  std::string out;
  qvp::md5OfFile(path.c_str(), out, true, NO_LIMIT);
  qvp::md5OfFile(root.path("/other").c_str(), out, true, NO_LIMIT);
  EXPECT_EQ(out, md5sumOf(root.path("/other")));
  root.writeFile("/file", "changed content");
  setModificationTime(path, 1500000000);
  qvp::md5OfFile(path.c_str(), out, true, NO_LIMIT);
  EXPECT_EQ(out, md5sumOf(path));
}

TEST(Md5OfFile, MissingFileLeavesTheOutputAlone) {
  TempRoot root;
  root.enableLog();
  std::string out = "unchanged";
  qvp::md5OfFile(root.path("/missing").c_str(), out, true, NO_LIMIT);
  EXPECT_EQ(out, "unchanged");
  EXPECT_NE(root.logText().find("Failed to stat. errno: 2, No such file or directory"), std::string::npos);
  EXPECT_NE(root.logText().find("File " + root.path("/missing") + " does not exist anymore. Skipping hash computation."),
            std::string::npos)
      << root.logText();
}

TEST(Md5OfFile, ThreadsHashingTwoFilesEachGetTheirOwnDigest) {
  TempRoot root;
  root.writeFile("/a", randomBytes(70000, 1));
  root.writeFile("/b", randomBytes(70000, 2));
  const std::string paths[] = {root.path("/a"), root.path("/b")};
  const std::string expected[] = {md5sumOf(paths[0]), md5sumOf(paths[1])};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const int which = (i + t) % 2;
        std::string out;
        qvp::md5OfFile(paths[which].c_str(), out, true, NO_LIMIT);
        if (out != expected[which]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

#include "src/dlp/cap/detect/WhitelistedCapFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "src/util/ShellCommand.h"
#include "support/Md5Sum.h"
#include "support/TempRoot.h"

namespace {

using cf::WhitelistedCapFile;
using qvp_test::TempRoot;

// What the scanner configuration hands over: files of any size are hashed whole.
const unsigned long ANY_SIZE = 4294967295ul;

using qvp_test::md5sumOf;

// A file below the root, and its digest by md5sum.
struct MadeFile {
  std::string path;
  std::string md5;
};

MadeFile makeFile(const TempRoot& root, const std::string& absolutePath, const std::string& content) {
  root.writeFile(absolutePath, content);
  const std::string path = root.path(absolutePath);
  return {path, md5sumOf(path)};
}

TEST(WhitelistedCapFile, ExemptsAListedNameWithTheHashOfItsContentWhereverItLies) {
  TempRoot root;
  const MadeFile a = makeFile(root, "/Users/a/report.docx", "quarterly figures");
  const MadeFile b = makeFile(root, "/Users/b/report.docx", "quarterly figures");
  const MadeFile upper = makeFile(root, "/Users/a/Report.docx", "quarterly figures");
  const MadeFile changed = makeFile(root, "/Users/c/report.docx", "quarterly figures, revised");
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"report.docx", a.md5}});

  EXPECT_TRUE(whitelist.fileIsWhitelisted(a.path, ANY_SIZE, nullptr));
  EXPECT_TRUE(whitelist.fileIsWhitelisted(b.path, ANY_SIZE, nullptr)) << "same content in another folder";
  EXPECT_FALSE(whitelist.fileIsWhitelisted(upper.path, ANY_SIZE, nullptr)) << "names compare case-sensitively";
  EXPECT_FALSE(whitelist.fileIsWhitelisted(changed.path, ANY_SIZE, nullptr)) << "other content";
}

TEST(WhitelistedCapFile, AGivenHashIsUsedInsteadOfTheFilesContent) {
  TempRoot root;
  const MadeFile file = makeFile(root, "/Users/a/report.docx", "quarterly figures");
  const std::string listedHash = "0123456789abcdef0123456789abcdef";
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"report.docx", listedHash}});

  EXPECT_TRUE(whitelist.fileIsWhitelisted(file.path, ANY_SIZE, &listedHash));
  EXPECT_FALSE(whitelist.fileIsWhitelisted(file.path, ANY_SIZE, &file.md5)) << "given hash not listed";
  EXPECT_FALSE(whitelist.fileIsWhitelisted(file.path, ANY_SIZE, nullptr)) << "content hash not listed";

  const std::string missingFile = root.path("/Users/a/gone/report.docx");
  EXPECT_TRUE(whitelist.fileIsWhitelisted(missingFile, ANY_SIZE, &listedHash)) << "the file is not read";
}

TEST(WhitelistedCapFile, AnEmptyGivenHashMeansTheContentIsHashed) {
  TempRoot root;
  const MadeFile file = makeFile(root, "/Users/a/report.docx", "quarterly figures");
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"report.docx", file.md5}});
  const std::string empty;
  EXPECT_TRUE(whitelist.fileIsWhitelisted(file.path, ANY_SIZE, &empty));
}

// The file being scanned is the open one: what the path names by now does not
// count.
TEST(WhitelistedCapFile, AnOpenFileIsHashedFromItsDescriptor) {
  TempRoot root;
  const MadeFile listed = makeFile(root, "/Users/a/report.docx", "quarterly figures");
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"report.docx", listed.md5}});
  const int fd = open(listed.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  root.writeFile("/Users/a/other", "card numbers");
  ASSERT_EQ(rename(root.path("/Users/a/other").c_str(), listed.path.c_str()), 0);

  EXPECT_TRUE(whitelist.fileIsWhitelisted(listed.path, ANY_SIZE, nullptr, fd));
  EXPECT_FALSE(whitelist.fileIsWhitelisted(listed.path, ANY_SIZE, nullptr)) << "the path names other content now";
  close(fd);

  const int other = open(listed.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  root.writeFile("/Users/a/listed", "quarterly figures");
  ASSERT_EQ(rename(root.path("/Users/a/listed").c_str(), listed.path.c_str()), 0);
  EXPECT_TRUE(whitelist.fileIsWhitelisted(listed.path, ANY_SIZE, nullptr)) << "the path names listed content now";
  EXPECT_FALSE(whitelist.fileIsWhitelisted(listed.path, ANY_SIZE, nullptr, other)) << "the open file is not listed";
  close(other);
}

TEST(WhitelistedCapFile, HashesTheWholeFileWhateverSizeIsHandedOver) {
  TempRoot root;
  const std::string content(200000, 'x');
  const MadeFile file = makeFile(root, "/Users/a/big.bin", content + "tail");
  const MadeFile head = makeFile(root, "/Users/a/head.bin", content.substr(0, 16));
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"big.bin", file.md5}});

  for (unsigned long size : {16ul, 65536ul, ANY_SIZE}) {
    EXPECT_TRUE(whitelist.fileIsWhitelisted(file.path, size, nullptr)) << size;
  }
  WhitelistedCapFile headOnly;
  headOnly.setWhitelistContainer({{"big.bin", head.md5}});
  EXPECT_FALSE(headOnly.fileIsWhitelisted(file.path, 16, nullptr)) << "a digest of the first bytes is no match";
}

TEST(WhitelistedCapFile, KeepsOneEntryPerNameAndHash) {
  TempRoot root;
  root.enableLog();
  const MadeFile first = makeFile(root, "/Users/a/report.docx", "first draft");
  const MadeFile second = makeFile(root, "/Users/b/report.docx", "second draft");
  const MadeFile third = makeFile(root, "/Users/c/report.docx", "third draft");
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"report.docx", first.md5}, {"report.docx", first.md5}});
  EXPECT_EQ(1u, whitelist.size());
  whitelist.setWhitelistContainer({{"report.docx", second.md5}, {"notes.txt", first.md5}});
  EXPECT_EQ(3u, whitelist.size()) << "adding does not empty the list first";

  EXPECT_TRUE(whitelist.fileIsWhitelisted(first.path, ANY_SIZE, nullptr));
  EXPECT_TRUE(whitelist.fileIsWhitelisted(second.path, ANY_SIZE, nullptr));
  EXPECT_FALSE(whitelist.fileIsWhitelisted(third.path, ANY_SIZE, nullptr));

  const std::string log = root.logText();
  for (const std::string& line : std::vector<std::string>{
           "Checking file: report.docx, hash: " + first.md5,
           "Adding file: report.docx, hash: " + first.md5 + " to the file whitelist",
           "File: report.docx, already in the file list, checking hash",
           "There is already an entry for file report.docx having the hash " + first.md5,
           "Adding file: report.docx, hash: " + second.md5 + " to the file whitelist",
           "The number of whitelisted items is 1",
           "The number of whitelisted items is 3",
           "The file report.docx having the hash " + second.md5 + " is whitelisted",
       }) {
    EXPECT_NE(std::string::npos, log.find(line)) << line;
  }
}

TEST(WhitelistedCapFile, ResetEmptiesTheList) {
  TempRoot root;
  const MadeFile file = makeFile(root, "/Users/a/report.docx", "quarterly figures");
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"report.docx", file.md5}});
  whitelist.resetWhitelistedFiles();
  EXPECT_EQ(0u, whitelist.size());
  EXPECT_FALSE(whitelist.fileIsWhitelisted(file.path, ANY_SIZE, nullptr));
}

TEST(WhitelistedCapFile, TheBaseNameIsTheTextAfterTheLastSlash) {
  const std::string hash = "0123456789abcdef0123456789abcdef";
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"report.docx", hash}, {"", hash}});
  const struct {
    const char* path;
    bool whitelisted;
  } cases[] = {
      {"/Users/a/report.docx", true},
      {"report.docx", false},  // no folder at all
      {"/report.docx", true},
      {"/Users/a/report.docx/", true},  // empty name, which is listed here
      {"/Users/a/report.docx.bak", false},
      {"/Users/a/old-report.docx", false},
      {"/Users/report.docx/a", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(item.whitelisted, whitelist.fileIsWhitelisted(item.path, ANY_SIZE, &hash)) << item.path;
  }
}

TEST(WhitelistedCapFile, AFileWhoseNameIsNotListedIsNeverHashed) {
  TempRoot root;
  root.enableLog();
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"report.docx", "0123456789abcdef0123456789abcdef"}});

  // The digest routine warns about a file it cannot find: a missing file shows
  // whether the check tried to hash it.
  EXPECT_FALSE(whitelist.fileIsWhitelisted(root.path("/Users/a/notes.txt"), ANY_SIZE, nullptr));
  EXPECT_EQ(std::string::npos, root.logText().find("notes.txt"));

  EXPECT_FALSE(whitelist.fileIsWhitelisted(root.path("/Users/a/report.docx"), ANY_SIZE, nullptr));
  EXPECT_NE(std::string::npos, root.logText().find("report.docx does not exist anymore")) << root.logText();
}

TEST(WhitelistedCapFile, LookupsRunWhileTheListChanges) {
  const std::string hash = "0123456789abcdef0123456789abcdef";
  WhitelistedCapFile whitelist;
  whitelist.setWhitelistContainer({{"kept.txt", hash}});
  std::vector<std::thread> readers;
  bool missed[4] = {};
  for (bool& miss : missed) {
    readers.emplace_back([&whitelist, &hash, &miss] {
      for (int i = 0; i < 2000; ++i) {
        if (!whitelist.fileIsWhitelisted("/a/kept.txt", ANY_SIZE, &hash)) miss = true;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    whitelist.setWhitelistContainer({{"file" + std::to_string(i) + ".txt", hash}, {"kept.txt", hash}});
  }
  for (std::thread& reader : readers) reader.join();
  for (bool miss : missed) EXPECT_FALSE(miss);
  EXPECT_EQ(201u, whitelist.size());
}

}  // namespace

#include "src/dlp/cap/data_at_rest/FileWipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/ContainerTestSupport.h"
#include "src/util/FileDescriptor.h"
#include "support/FileHolder.h"
#include "support/ForkedChild.h"
#include "support/TempRoot.h"

namespace {

using container_test::exists;
using container_test::hasLogLine;
using container_test::readWhole;
using container_test::writeWhole;

const uint64_t SEED = 0x0123456789ABCDEFull;
const size_t BLOCK = 65536;

// What each pass left in the file, read through its descriptor.
class PassRecorder {
 public:
  PassRecorder() {
    ec_crypt_util::setWipePassHookForTesting([this](int pass, int descriptor) {
      struct stat status;
      fstat(descriptor, &status);
      std::string content(static_cast<size_t>(status.st_size), '\0');
      const ssize_t count = pread(descriptor, &content[0], content.size(), 0);
      content.resize(count < 0 ? 0 : static_cast<size_t>(count));
      passes.push_back({pass, content});
    });
  }
  ~PassRecorder() { ec_crypt_util::setWipePassHookForTesting(nullptr); }

  std::vector<std::pair<int, std::string>> passes;
};

uint64_t wordAt(const std::string& content, size_t index) {
  uint64_t word = 0;
  memcpy(&word, content.data() + index * 8, 8);
  return word;
}

TEST(WipeFile, ThreePassesOverwriteTheFileAndItsNameGoes) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/plain.txt");
  const size_t size = 3 * BLOCK + 100;
  writeWhole(path, container_test::sampleBytes(size));
  PassRecorder recorder;
  EXPECT_TRUE(ec_crypt_util::wipeFile(path, SEED));
  EXPECT_FALSE(exists(path));

  ASSERT_EQ(recorder.passes.size(), 3u);
  EXPECT_EQ(recorder.passes[0].first, 1);
  EXPECT_EQ(recorder.passes[0].second, std::string(size, '\0'));
  EXPECT_EQ(recorder.passes[1].first, 2);
  EXPECT_EQ(recorder.passes[1].second, std::string(size, '\xFF'));
  EXPECT_EQ(recorder.passes[2].first, 3);
  const std::string& third = recorder.passes[2].second;
  ASSERT_EQ(third.size(), size);

  // The first block is the sequence from the seed's successor, in order.
  const uint64_t multiplier = 6364136223846793005ull;
  const uint64_t increment = 1442695040888963407ull;
  std::vector<uint64_t> sequence;
  uint64_t x = SEED;
  for (size_t i = 0; i < BLOCK / 8; ++i) {
    x = x * multiplier + increment;
    sequence.push_back(x);
  }
  EXPECT_EQ(wordAt(third, 0), SEED * multiplier + increment);
  for (size_t i = 0; i < BLOCK / 8; ++i) ASSERT_EQ(wordAt(third, i), sequence[i]) << i;
  // Each later block is a reordering of the same words, and no two blocks agree.
  const std::multiset<uint64_t> words(sequence.begin(), sequence.end());
  for (size_t block = 1; block < 3; ++block) {
    std::multiset<uint64_t> blockWords;
    for (size_t i = 0; i < BLOCK / 8; ++i) blockWords.insert(wordAt(third, block * BLOCK / 8 + i));
    EXPECT_EQ(blockWords, words) << block;
    EXPECT_NE(third.substr(block * BLOCK, BLOCK), third.substr((block - 1) * BLOCK, BLOCK));
  }
  // The tail is the start of a shuffled block.
  EXPECT_NE(third.substr(3 * BLOCK), third.substr(0, 100));
}

// A hole holds no data: the wipe overwrites the allocated extents only, so a
// sparse file takes no more disk space while it is wiped than before.
TEST(WipeFile, OnlyAllocatedExtentsAreOverwritten) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/sparse.bin");
  const std::string data = container_test::sampleBytes(BLOCK);
  const uint64_t size = 256ull << 20;
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 128 << 20), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
  }
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  if (static_cast<uint64_t>(before.st_blocks) * 512 >= size) GTEST_SKIP() << "the file system keeps no holes";
  std::vector<blkcnt_t> blocks;
  std::vector<std::string> dataAfterPass;
  ec_crypt_util::setWipePassHookForTesting([&](int, int descriptor) {
    struct stat status;
    fstat(descriptor, &status);
    blocks.push_back(status.st_blocks);
    std::string first(BLOCK, '\0');
    std::string middle(BLOCK, '\0');
    pread(descriptor, &first[0], BLOCK, 0);
    pread(descriptor, &middle[0], BLOCK, 128 << 20);
    dataAfterPass.push_back(first == data || middle == data ? "data left" : "overwritten");
  });
  EXPECT_TRUE(ec_crypt_util::wipeFile(path, SEED));
  ec_crypt_util::setWipePassHookForTesting(nullptr);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(blocks, std::vector<blkcnt_t>(3, before.st_blocks)) << "no hole was filled";
  EXPECT_EQ(dataAfterPass, std::vector<std::string>(3, "overwritten"));
}

TEST(WipeFile, AnEmptyFileLosesItsNameAndNothingIsWritten) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/empty");
  writeWhole(path, "");
  PassRecorder recorder;
  EXPECT_TRUE(ec_crypt_util::wipeFile(path, SEED));
  EXPECT_FALSE(exists(path));
  ASSERT_EQ(recorder.passes.size(), 3u);
  for (const auto& pass : recorder.passes) EXPECT_EQ(pass.second, "");
}

TEST(WipeFile, WorksInAnOpenFolder) {
  qvp_test::TempRoot root;
  writeWhole(root.path("/in-folder"), "secret");
  const qvp::FileDescriptor folder(open(root.dir().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(ec_crypt_util::wipeFile(folder.get(), "in-folder", SEED));
  EXPECT_FALSE(exists(root.path("/in-folder")));
}

TEST(WipeFile, RefusesWhatItMustNotDestroy) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string secret = root.path("/secret");
  writeWhole(secret, "someone else's data");

  // A final link.
  const std::string link = root.path("/link");
  ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ec_crypt_util::wipeFile(link, SEED));
  EXPECT_TRUE(exists(link));

  // A file with a second name.
  const std::string second = root.path("/second-name");
  ASSERT_EQ(::link(secret.c_str(), second.c_str()), 0);
  EXPECT_FALSE(ec_crypt_util::wipeFile(second, SEED));
  EXPECT_EQ(errno, EMLINK);
  EXPECT_TRUE(exists(second));
  EXPECT_EQ(readWhole(secret), "someone else's data");

  // A FIFO, without waiting for a writer.
  const std::string fifo = root.path("/fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ec_crypt_util::wipeFile(fifo, SEED));

  // A name that no longer names the file that was meant.
  const std::string other = root.path("/other");
  writeWhole(other, "other data");
  struct stat secretStatus;
  ASSERT_EQ(stat(secret.c_str(), &secretStatus), 0);
  ASSERT_EQ(unlink(second.c_str()), 0);
  const qvp::FileDescriptor folder(open(root.dir().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_FALSE(ec_crypt_util::wipeFile(folder.get(), "other", SEED, secretStatus.st_dev, secretStatus.st_ino));
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(readWhole(other), "other data");

  EXPECT_FALSE(ec_crypt_util::wipeFile(root.path("/missing"), SEED));
  const std::string refusal = "Can not open file: " + root.path("/missing") + " for deletion. err: 2";
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", refusal)) << root.logText();
}

// The file's name goes before a byte is overwritten: a program that opens it
// by name during the passes makes a new file, which keeps what it writes.
TEST(WipeFile, WhatAProgramWritesByNameDuringThePassesIsKept) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/edited.txt");
  const struct {
    const char* name;
    // Runs in another process after the first pass.
    std::function<void()> write;
    std::string kept;
  } rows[] = {
      {"appends a line, creating the file if need be",
       [&] {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
         (void)!write(fd, "a line\n", 7);
         close(fd);
       },
       "a line\n"},
      {"saves in place",
       [&] { container_test::writeWhole(path, "saved again"); },
       "saved again"},
      {"renames a new version over it",
       [&] {
         container_test::writeWhole(path + ".new", "new version");
         (void)!rename((path + ".new").c_str(), path.c_str());
       },
       "new version"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeWhole(path, container_test::sampleBytes(3 * BLOCK));
    ec_crypt_util::setWipePassHookForTesting([&](int pass, int) {
      if (pass != 1) return;
      const std::optional<int> status = qvp_test::runInForkedChild([&] {
        row.write();
        return 0;
      });
      ASSERT_TRUE(status && WIFEXITED(*status));
    });
    EXPECT_TRUE(ec_crypt_util::wipeFile(path, SEED));
    ec_crypt_util::setWipePassHookForTesting(nullptr);
    EXPECT_EQ(readWhole(path), row.kept);
    EXPECT_EQ(container_test::runTool({"/bin/ls", "-A", root.dir()}).output.find(".qvp-retired-"), std::string::npos)
        << "the wiped file's private name went";
    unlink(path.c_str());
  }
}

// A program that holds the file open for writing, or maps it shared with write
// access, would write into a file whose name is gone: the wipe of an encrypted
// file leaves it under its name, and what the program writes then is kept.
TEST(WipeFile, AFileAnotherProgramCanWriteToIsNotWiped) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string path = root.path("/open.db");
  const std::string content = container_test::sampleBytes(3 * BLOCK);
  const qvp::FileDescriptor folder(open(root.dir().c_str(), O_RDONLY | O_DIRECTORY));
  const struct {
    const char* name;
    std::function<std::unique_ptr<qvp_test::HoldingChild>()> hold;
  } rows[] = {
      {"a descriptor open for writing",
       [&] {
         return std::make_unique<qvp_test::HoldingChild>(
             [&] { return open(path.c_str(), O_WRONLY) >= 0; }, [](const std::string&) { return 0; });
       }},
      {"a shared writable mapping, its descriptor closed",
       [&] {
         return std::make_unique<qvp_test::HoldingChild>(
             [&] {
               const int fd = open(path.c_str(), O_RDWR);
               const bool mapped = fd >= 0 && mmap(nullptr, content.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                                   0) != MAP_FAILED;
               close(fd);
               return mapped;
             },
             [](const std::string&) { return 0; });
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeWhole(path, content);
    struct stat expected;
    ASSERT_EQ(stat(path.c_str(), &expected), 0);
    const auto holder = row.hold();
    ASSERT_TRUE(holder->held());
    EXPECT_FALSE(ec_crypt_util::wipeUnchangedFile(folder.get(), "open.db", SEED, expected));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(readWhole(path), content) << "under its name, untouched";
    EXPECT_EQ(container_test::runTool({"/bin/ls", "-A", root.dir()}).output.find(".qvp-retired-"), std::string::npos);
    EXPECT_TRUE(root.logText().find("Not wiping open.db: process " + std::to_string(holder->pid()) +
                                    " holds it open for writing or maps it shared") != std::string::npos)
        << root.logText();
  }
}

TEST(WipeFile, AFailedWriteMakesItFalse) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/large");
  writeWhole(path, container_test::sampleBytes(8192));
  // A child whose files may not grow past 1024 bytes fails every write past
  // that offset.
  const std::optional<int> status = qvp_test::runInForkedChild([&] {
    root.writeFile("/var/log/qvpclient_append.log", "");
    if (!qvp_test::limitFileSize(1024)) return 100;
    return ec_crypt_util::wipeFile(path, SEED) ? 1 : 0;
  });
  ASSERT_TRUE(status) << "the child ran";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::string log = root.readFile("/var/log/qvpclient_append.log");
  // Each of the three passes ends at its failed write, and the next one runs.
  size_t failures = 0;
  for (size_t at = log.find("Failed to write file: " + path + ". err: 27"); at != std::string::npos;
       at = log.find("Failed to write file: " + path + ". err: 27", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 3u) << log;
}

}  // namespace

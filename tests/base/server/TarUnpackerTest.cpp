#include "src/base/server/TarUnpacker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "src/base/server/PackageUnpackLimits.h"
#include "support/ChildProcess.h"
#include "support/Fixture.h"
#include "support/BytesBelow.h"
#include "support/TarBlocks.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

using qvp_test::tar::END;
using qvp_test::tar::header;
using qvp_test::tar::member;
using qvp_test::tar::padded;
using qvp_test::tar::record;
using qvp_test::tar::withField;

class TarUnpacker : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.enableLog();
    qvp_test::makeDirectories(root_.path("/unpacked"));
    ASSERT_EQ(0, chmod(root_.path("/unpacked").c_str(), 0700));
  }

  bool unpack(const std::string& archive) {
    root_.writeFile("/package.tar", archive);
    return qvp::unpackTarWithinLimits(root_.path("/package.tar"), root_.path("/unpacked"), "upgrade package");
  }

  struct stat statusOf(const std::string& below) const {
    struct stat status {};
    EXPECT_EQ(0, lstat(root_.path("/unpacked/" + below).c_str(), &status)) << below;
    return status;
  }

  bool logged(const std::string& text) const {
    const std::string log = root_.logText();
    return log.find(" ERROR ") != std::string::npos && log.find("Refused the upgrade package ") != std::string::npos &&
           log.find(text) != std::string::npos;
  }

  TempRoot root_;
};

TEST_F(TarUnpacker, FilesFoldersAndLinksOfAnArchiveMadeByTarAreUnpacked) {
  const std::string staging = root_.path("/staging");
  const qvp_test::RunResult made = qvp_test::runToEnd(
      "/bin/sh", {"-c", "mkdir -p '" + staging + "/P.pkg/Versions/A' && cd '" + staging +
                            "' && printf agent > P.pkg/Versions/A/f && chmod 4777 P.pkg/Versions/A/f && "
                            "ln -s A P.pkg/Versions/Current && ln P.pkg/Versions/A/f P.pkg/hard && "
                            "tar -cf ../made.tar P.pkg"});
  ASSERT_EQ(0, made.exitCode) << made.output;

  ASSERT_TRUE(unpack(root_.readFile("/made.tar"))) << root_.logText();

  EXPECT_EQ("agent", root_.readFile("/unpacked/P.pkg/Versions/A/f"));
  // Neither a set-id bit nor others' write access survives.
  EXPECT_EQ(0755u, statusOf("P.pkg/Versions/A/f").st_mode & 07777);
  EXPECT_EQ(0u, statusOf("P.pkg/Versions/A/f").st_uid);
  EXPECT_TRUE(S_ISLNK(statusOf("P.pkg/Versions/Current").st_mode));
  EXPECT_EQ(statusOf("P.pkg/hard").st_ino, statusOf("P.pkg/Versions/A/f").st_ino);
  EXPECT_TRUE(S_ISDIR(statusOf("P.pkg/Versions").st_mode));
}

// What a tar program would put outside the folder, or what root should never
// make from a server's archive, is refused, and nothing lands outside.
TEST_F(TarUnpacker, MembersThatReachOutsideOrAreNoFilesAreRefused) {
  std::string deep;
  for (int level = 0; level < 300; ++level) deep += "d/";
  const std::string deepRecord = record("path", deep + "x");
  const struct {
    const char* name;
    std::string archive;
    const char* error;
  } cases[] = {
      {"an absolute name", member("/outside", "data") + END, "the member /outside names a place outside"},
      {"a name that climbs out", member("sub/../../outside", "data") + END, "names a place outside"},
      {"a hard link to a file outside", header("h", 0, '1', "/etc/passwd") + END, "may point outside"},
      {"a symbolic link climbing out", header("l", 0, '2', "../outside") + END, "may point outside"},
      {"a device", header("dev", 0, '3') + END, "is neither a file, a folder nor a link"},
      {"a FIFO", header("fifo", 0, '6') + END, "is neither a file, a folder nor a link"},
      {"a file written through a link the archive made",
       header("d", 0, '5') + header("a", 0, '2', "d") + member("a/x", "data") + END, "the member a/x cannot be written"},
      {"a name nested 300 folders deep, which no removal by path reaches",
       header("PaxHeaders/x", deepRecord.size(), 'x') + padded(deepRecord) + member("x", "data") + END,
       "a member's name of 601 bytes is longer than 512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvp_test::removeTree(root_.path("/unpacked"));
    qvp_test::makeDirectories(root_.path("/unpacked"));
    EXPECT_FALSE(unpack(c.archive));
    EXPECT_TRUE(logged(c.error)) << root_.logText();
    EXPECT_FALSE(root_.exists("/outside"));
    EXPECT_FALSE(root_.exists("/unpacked/d/x"));
  }
}

// An empty GNU long name or long link is read one way by libarchive and another
// by a walk that falls back on the header's own name: the check refuses it, so
// what it takes is what libarchive reads.
TEST_F(TarUnpacker, AnEmptyGnuLongNameOrLinkIsRefusedByTheCheck) {
  const struct {
    const char* name;
    std::string archive;
  } cases[] = {
      {"an empty long name", header("././@LongLink", 0, 'L') + member("a", "data") + END},
      {"a long name of zeros", header("././@LongLink", 4, 'L') + padded(std::string(4, '\0')) + member("a", "data") + END},
      {"an empty long link", header("././@LongLink", 0, 'K') + header("l", 0, '2', "a") + END},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root_.writeFile("/empty-long.tar", c.archive);
    EXPECT_FALSE(qvp::tarUnpacksWithinLimits(root_.path("/empty-long.tar"), "upgrade package", nullptr));
    EXPECT_TRUE(logged("a long name is empty")) << root_.logText();
  }
}

using qvp_test::bytesBelow;

// Plain tar archives of a few KB that a tar program choosing the format and the
// filters itself (bsdtar, the system's tar on a Mac) reads as a gzip stream or
// a xar archive of 4 MiB: unpacked by the daemon they are the plain tar they
// are, whatever becomes of them, and never more.
TEST_F(TarUnpacker, PolyglotsNeverUnpackToWhatAnotherReadingMakesOfThem) {
  const char* const polyglots[] = {"packages/gzip_header_polyglot.tar", "packages/xar_polyglot.tar"};
  for (const char* fixture : polyglots) {
    SCOPED_TRACE(fixture);
    const std::string archive = qvp_test::readFixture(fixture);
    ASSERT_FALSE(archive.empty());
    root_.writeFile("/polyglot.tar", archive);
    const qvp_test::RunResult listed = qvp_test::runToEnd("/usr/bin/bsdtar", {"-tvf", root_.path("/polyglot.tar")});
    if (listed.exitCode == 0) {
      EXPECT_NE(listed.output.find(" 4194304 "), std::string::npos) << "another reading: " << listed.output;
    }
    qvp_test::removeTree(root_.path("/unpacked"));
    qvp_test::makeDirectories(root_.path("/unpacked"));
    unpack(archive);
    EXPECT_LE(bytesBelow(root_.path("/unpacked")), archive.size());
  }
}

// The very members the check bounded are the ones unpacked: libarchive, given
// the tar formats alone, reads them as the check did, however another tar
// program would read the same bytes.
TEST_F(TarUnpacker, LibarchiveReadsThePolyglotsAsThePlainTarTheyAre) {
  // The last one's first member is plain; the check refuses the sparse one after it.
  const char* const polyglots[] = {"packages/gzip_header_polyglot.tar", "packages/pax_size_hides_sparse.tar"};
  for (const char* fixture : polyglots) {
    SCOPED_TRACE(fixture);
    root_.writeFile("/polyglot.tar", qvp_test::readFixture(fixture));
    std::vector<qvp::TarMember> checked;
    qvp::tarUnpacksWithinLimits(root_.path("/polyglot.tar"), "upgrade package", &checked);
    std::vector<qvp::TarMember> read;
    std::string why;
    ASSERT_FALSE(checked.empty());
    // Refusing to read it at all is a reading that unpacks nothing.
    if (!qvp::readTarWithLibarchive(root_.path("/polyglot.tar"), read, why)) continue;
    ASSERT_GE(read.size(), checked.size());
    for (size_t i = 0; i < checked.size(); ++i) EXPECT_TRUE(qvp::sameTarMember(checked[i], read[i])) << i;
  }
}

// Header forms that are read alike by the check and by libarchive, which each
// read names and numbers in their own way: every archive here is taken, and
// libarchive reads the very members the check read.
TEST_F(TarUnpacker, WhatTheCheckTakesLibarchiveReadsAlike) {
  const std::string paxName = record("path", "paxname");
  const struct {
    const char* name;
    std::string archive;
    const char* memberName;
  } cases[] = {
      {"a prefix", withField(header("a", 4, '0'), 345, "dir") + padded("data") + END, "dir/a"},
      {"a prefix ending in '/'", withField(header("a", 4, '0'), 345, "dir/") + padded("data") + END, "dir/a"},
      {"a size after blanks and before blanks",
       withField(header("a", 4, '0'), 124, "      4    ") + padded("data") + END, "a"},
      {"a pax path", header("PaxHeaders/a", paxName.size(), 'x') + padded(paxName) + member("a", "data") + END,
       "paxname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root_.writeFile("/alike.tar", c.archive);
    std::vector<qvp::TarMember> checked;
    ASSERT_TRUE(qvp::tarUnpacksWithinLimits(root_.path("/alike.tar"), "upgrade package", &checked)) << root_.logText();
    std::vector<qvp::TarMember> read;
    std::string why;
    ASSERT_TRUE(qvp::readTarWithLibarchive(root_.path("/alike.tar"), read, why)) << why;
    ASSERT_EQ(1u, checked.size());
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(c.memberName, checked[0].name);
    EXPECT_TRUE(qvp::sameTarMember(checked[0], read[0])) << read[0].name;
    EXPECT_EQ(4u, read[0].size);
  }
}

}  // namespace

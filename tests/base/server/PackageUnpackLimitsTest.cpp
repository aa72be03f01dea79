#include "src/base/server/PackageUnpackLimits.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Fixture.h"
#include "support/TarBlocks.h"
#include "support/TempRoot.h"

namespace {

using qvp_test::TempRoot;

using qvp_test::tar::BLOCK;
using qvp_test::tar::END;
using qvp_test::tar::header;
using qvp_test::tar::member;
using qvp_test::tar::padded;
using qvp_test::tar::record;
using qvp_test::tar::withField;

std::string extendedHeader(const std::string& records, char type = 'x') {
  return header("PaxHeaders/member", records.size(), type) + padded(records);
}

// `block` with a '!' after the NUL that ends its checksum: the sum still
// matches, but libarchive takes only digits, blanks and NULs in that field.
std::string checksumWithTextAfterIt(std::string block) {
  block[155] = '!';
  return block;
}

class PackageUnpackLimits : public ::testing::Test {
 protected:
  void SetUp() override { root_.enableLog(); }

  bool tarWithin(const std::string& content) {
    logSeen_ = root_.logText().size();
    const std::string name = "/package-" + std::to_string(++archives_) + ".tar";
    root_.writeFile(name, content);
    return qvp::tarUnpacksWithinLimits(root_.path(name), "upgrade package");
  }

  // An archive made by the real tar tool in a folder the shell `script` fills.
  std::string madeByTar(const std::string& script, const std::string& tarOptions) {
    const std::string folder = root_.path("/made-" + std::to_string(++archives_));
    const std::string archive = folder + ".tar";
    const qvp_test::RunResult made = qvp_test::runToEnd(
        "/bin/sh", {"-c", "mkdir -p '" + folder + "' && cd '" + folder + "' && " + script + " && tar " +
                              tarOptions + " -cf '" + archive + "' *"});
    EXPECT_EQ(0, made.exitCode) << script;
    return root_.readFile(archive.substr(root_.dir().size()));
  }

  // The line the last check logged is an ERROR refusing the package for `text`.
  bool loggedError(const std::string& text) const {
    const std::string log = root_.logText().substr(logSeen_);
    return log.find(" ERROR ") != std::string::npos && log.find("Refused the upgrade package ") != std::string::npos &&
           log.find(text) != std::string::npos;
  }

  TempRoot root_;
  int archives_ = 0;
  size_t logSeen_ = 0;
};

// Each of these unpacks, with tar, to other members or sizes than a walk that
// misses one record or header would see; the first two unpack to 4 GiB.
TEST_F(PackageUnpackLimits, TarArchivesThatLieAboutTheirMembersAreRefused) {
  const std::string sparseRecords = record("GNU.sparse.major", "1") + record("GNU.sparse.minor", "0") +
                                    record("GNU.sparse.realsize", "4294967296");
  const struct {
    const char* name;
    std::string archive;
    const char* error;
  } cases[] = {
      {"a sparse member behind a pax comment of 70 KB",
       qvp_test::readFixture("packages/pax_comment_hides_sparse.tar"), "it holds a sparse member"},
      {"a pax size over a ustar size of 0, the data starting with a zero block",
       qvp_test::readFixture("packages/pax_size_hides_sparse.tar"), "it holds a sparse member"},
      {"sparse records at the end of an extended header past 64 KiB",
       extendedHeader(record("comment", std::string(80000, 'c')) + sparseRecords) + member("a", "data") + END,
       "it holds a sparse member"},
      {"a real size of another archiver", extendedHeader(record("SCHILY.realsize", "4294967296")) +
                                               member("a", "data") + END,
       "it holds a sparse member"},
      {"a zero block followed by more members", member("a", "data") + std::string(BLOCK, '\0') +
                                                    member("b", "more") + END,
       "a header follows a zero block that ends the archive"},
      {"anything but zeros after the end", member("a", "data") + END + "x" + std::string(BLOCK - 1, '\0'),
       "a header follows a zero block that ends the archive"},
      {"a record whose length runs past its header",
       extendedHeader("300 size=1024\n") + member("a", std::string(1024, 'd')) + END,
       "an extended header cannot be read"},
      {"a record without its line end", extendedHeader("12 size=1024") + member("a", std::string(1024, 'd')) + END,
       "an extended header cannot be read"},
      {"a size record that is no number", extendedHeader(record("size", "1k")) + member("a", "data") + END,
       "an extended header cannot be read"},
      {"an extended header past the archive's end", header("PaxHeaders/a", 4096, 'x') + padded(record("a", "b")),
       "an extended header cannot be read"},
      {"a global header that sizes every member", extendedHeader(record("size", "0"), 'g') + member("a", "data") + END,
       "a global header sets the size, name or link of every member"},
      {"a header whose checksum is wrong", header("a", 4, '0', "", 0644, 1) + padded("data") + END,
       "a header's checksum is wrong"},
      {"a link that states data (tar programs differ on whether it follows)",
       header("link", BLOCK, '2', "target") + member("hidden", "") + END, "the member link holds no data"},
      {"a member whose data runs past the archive's end", header("a", 8192, '0') + padded("data"),
       "it cannot be read whole"},
      {"a regular member of an old GNU header whose sparse fields place it at 4 MiB",
       qvp_test::readFixture("packages/gnu_old_sparse_regular.tar"), "it holds a sparse member"},
      {"an 'X' extended header (read as 'x') with sparse records",
       qvp_test::readFixture("packages/solaris_x_header_sparse.tar"), "is of type 'X'"},
      {"a GNU folder listing ('D'), a folder to some and a file to others",
       header("d", 4, 'D') + padded("data") + END, "is of type 'D'"},
      {"a header that is also a xar archive's table of contents (bsdtar: 4 MiB)",
       qvp_test::readFixture("packages/xar_polyglot.tar"), "a member's size cannot be read"},
      {"a last block cut short", member("a", "data") + END + std::string(3, '\0'), "it is not whole blocks"},
      {"an extended header that the end follows", extendedHeader(record("size", "1024")) + END,
       "an extended header is followed by no member"},
      {"a file named as a folder, whose data tar programs read as headers",
       header("f/", BLOCK, '0') + member("hidden", "") + END, "is a file with a folder's name"},
      // The rows below are headers that libarchive reads otherwise than a walk
      // that takes the first number in a field would.
      {"a checksum with text after its NUL (libarchive: damaged) under a pax size",
       extendedHeader(record("size", "1024")) + checksumWithTextAfterIt(header("a", 0, '0')) +
           padded(std::string(1024, 'd')) + END,
       "a header's checksum is wrong"},
      {"a size with text after its digits", withField(header("a", 4, '0'), 124, "0000000004x") + padded("data") + END,
       "a member's size cannot be read"},
      {"a size in base 256 marked negative", withField(header("a", 4, '0'), 124, std::string("\xff\xff\xff\xff", 4)) +
                                                 padded("data") + END,
       "a member's size cannot be read"},
      {"a device number that is text", withField(header("a", 4, '0'), 329, "7x") + padded("data") + END,
       "a header's numbers cannot be read"},
      {"a ustar magic of another version, whose prefix libarchive prepends to the name",
       withField(withField(header("a", 4, '0'), 345, "elsewhere"), 262, "X") + padded("data") + END,
       "a header is of no known tar variant"},
      {"an extended header past 1 MiB, which libarchive does not read",
       extendedHeader(record("comment", std::string(1100000, 'c'))) + member("a", "data") + END,
       "an extended header cannot be read"},
      {"a NUL in a record's key, where libarchive stops reading the records",
       extendedHeader(record(std::string("\0x", 2), "y") + record("size", "4")) + header("a", 0, '0') +
           padded("data") + END,
       "an extended header cannot be read"},
      {"a NUL in a pax path, where libarchive ends the name",
       extendedHeader(record("path", std::string("inside\0/../../x", 15))) + member("a", "data") + END,
       "an extended header cannot be read"},
      {"a long name and a pax path, which win for libarchive by their order",
       header("././@LongLink", 8, 'L') + padded("longname") + extendedHeader(record("path", "paxname")) +
           member("a", "data") + END,
       "a member is given two long names"},
      {"a hole map of another archiver", extendedHeader(record("SUN.holesdata", "0 4 ")) + member("a", "data") + END,
       "it holds a sparse member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.archive.empty());
    EXPECT_FALSE(tarWithin(c.archive));
    EXPECT_TRUE(loggedError(c.error)) << root_.logText();
  }
}

// The folder an upgrade unpacks into holds the package root installs: a link in
// it that reaches elsewhere would hand the installer, or a later member,
// something outside it.
TEST_F(PackageUnpackLimits, TarLinksThatMayPointOutsideTheFolderAreRefused) {
  // Past the header's own field of 100 bytes, which tar fills with a harmless start.
  const std::string farTarget = std::string(150, 'f') + "/../../outside";
  const struct {
    const char* name;
    std::string archive;
    const char* target;
  } cases[] = {
      {"a link to a root file", header("DrelvaneClient.pkg", 0, '2', "/etc/master.passwd") + END,
       "/etc/master.passwd"},
      {"a link climbing out", header("DrelvaneClient.pkg", 0, '2', "sub/../../x") + END, "sub/../../x"},
      {"a climb through a link of the archive itself",
       header("a", 0, '2', ".") + header("b", 0, '2', "a/a/..") + END, "a/a/.."},
      {"a hard link to a root file", header("DrelvaneClient.pkg", 0, '1', "/etc/sudoers") + END, "/etc/sudoers"},
      {"a hard link climbing out", header("DrelvaneClient.pkg", 0, '1', "../outside") + END, "../outside"},
      {"a pax link path over a harmless header field",
       extendedHeader(record("linkpath", "/private/etc")) + header("l", 0, '2', "inside") + END, "/private/etc"},
      {"a long link target made by tar (GNU format)",
       madeByTar("ln -s '" + farTarget + "' link", "--format=gnu"), farTarget.c_str()},
      {"a long link target made by tar (POSIX format)",
       madeByTar("ln -s '" + farTarget + "' link", "--format=posix"), farTarget.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(tarWithin(c.archive));
    EXPECT_TRUE(loggedError(std::string(" to ") + c.target + " may point outside the folder it unpacks into"))
        << root_.logText().substr(0, 2000);
  }
}

TEST_F(PackageUnpackLimits, HonestTarArchivesAreTaken) {
  const std::string longName(150, 'n');
  const struct {
    const char* name;
    std::string archive;
  } cases[] = {
      {"a package and a read-me", madeByTar("echo agent > DrelvaneClient.pkg && echo notes > README", "")},
      {"a pax comment of 70 KB before the member",
       madeByTar("echo agent > DrelvaneClient.pkg", "--format=posix --pax-option=comment=" + std::string(70000, 'c'))},
      {"long names and link targets (GNU format)",
       madeByTar("mkdir -p d && echo x > d/" + longName + " && ln -s " + longName + " d/l" + longName, "--format=gnu")},
      {"long names and link targets (POSIX format)",
       madeByTar("mkdir -p d && echo x > d/" + longName + " && ln -s " + longName + " d/l" + longName,
                 "--format=posix")},
      {"links that stay below the folder",
       madeByTar("mkdir -p P.pkg/Versions/A && echo x > P.pkg/Versions/A/f && ln -s A P.pkg/Versions/Current && "
                 "ln P.pkg/Versions/A/f P.pkg/hard",
                 "")},
      {"an archive that ends right after its last member", member("a", "data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(tarWithin(c.archive)) << root_.logText();
  }
}

}  // namespace

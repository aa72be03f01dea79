#include "src/dlp/cap/data_at_rest/ScopedFileDelete.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dlp/cap/data_at_rest/ContainerTestSupport.h"
#include "src/util/FileDescriptor.h"
#include "support/TempRoot.h"

namespace {

using container_test::exists;
using container_test::hasLogLine;
using container_test::writeWhole;
using ec_crypt_util::ScopedFileDelete;

TEST(ScopedFileDelete, RemovesItsFileUnlessReleased) {
  qvp_test::TempRoot root;
  const std::string removed = root.path("/removed");
  const std::string kept = root.path("/kept");
  writeWhole(removed, "x");
  writeWhole(kept, "x");
  { ScopedFileDelete guard(removed); }
  {
    ScopedFileDelete guard(kept);
    guard.release();
  }
  EXPECT_FALSE(exists(removed));
  EXPECT_TRUE(exists(kept));
  { ScopedFileDelete guard(""); }
}

TEST(ScopedFileDelete, AFailedUnlinkIsLoggedOnly) {
  qvp_test::TempRoot root;
  root.enableLog();
  const std::string missing = root.path("/missing");
  { ScopedFileDelete guard(missing); }
  EXPECT_TRUE(hasLogLine(root.logText(), "ERROR", "unlink for file " + missing + " failed, errno: 2, "));
}

TEST(ScopedFileDelete, InAFolderRemovesOnlyTheFileItWasGiven) {
  qvp_test::TempRoot root;
  const qvp::FileDescriptor folder(open(root.dir().c_str(), O_RDONLY | O_DIRECTORY));
  writeWhole(root.path("/written"), "partial");
  struct stat status;
  ASSERT_EQ(stat(root.path("/written").c_str(), &status), 0);

  // Another file put in its place (the first one lives on under another name,
  // so the two cannot share an inode number): the name stays.
  ASSERT_EQ(link(root.path("/written").c_str(), root.path("/held").c_str()), 0);
  writeWhole(root.path("/other"), "someone else's");
  ASSERT_EQ(rename(root.path("/other").c_str(), root.path("/written").c_str()), 0);
  { ScopedFileDelete guard(folder.get(), "written", status.st_dev, status.st_ino); }
  EXPECT_TRUE(exists(root.path("/written")));

  { ScopedFileDelete guard(folder.get(), "held", status.st_dev, status.st_ino); }
  EXPECT_FALSE(exists(root.path("/held")));
}

}  // namespace

#include "src/dlp/cap/data_at_rest/ScanJobFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "src/util/FileDescriptor.h"
#include "src/util/SafeOpen.h"
#include "support/TempRoot.h"

// A job's files are opened below its locations as discovery reached them; the
// locations and the folder being read stay open for the files that follow.

namespace {

class ScanJobFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.writeFile("/Users/ann/docs/a.txt", "ann a");
    root.writeFile("/Users/ann/docs/b.txt", "ann b");
    root.writeFile("/Users/ann/notes/c.txt", "ann c");
    root.writeFile("/Users/top.txt", "top");
    root.writeFile("/private/root-only/a.txt", "secret a");
    root.writeFile("/private/root-only/b.txt", "secret b");
  }

  std::string users(const std::string& below = "") const { return root.path("/Users" + below); }

  // What `folders` reads at `path`, or "refused".
  std::string read(qvp::ScanJobFolders& folders, const std::string& path) {
    struct stat status {};
    const qvp::FileDescriptor file(folders.openFile(path, roots, status));
    if (!file.valid()) return "refused";
    std::string content;
    EXPECT_TRUE(qvp::file_util::readOpenFileWhole(file.get(), 1024, content));
    EXPECT_EQ(static_cast<size_t>(status.st_size), content.size());
    return content;
  }

  bool logHas(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

  qvp_test::TempRoot root;
  std::string logFile = root.enableLog();
  std::vector<std::string> roots = {users()};
};

TEST_F(ScanJobFoldersTest, OpensTheFilesOfEachFolderBelowTheirLocation) {
  qvp::ScanJobFolders folders;
  EXPECT_EQ(read(folders, users("/ann/docs/a.txt")), "ann a");
  EXPECT_EQ(read(folders, users("/ann/docs/b.txt")), "ann b");
  EXPECT_EQ(read(folders, users("/ann/notes/c.txt")), "ann c");
  EXPECT_EQ(read(folders, users("/top.txt")), "top");
  EXPECT_EQ(read(folders, users("/ann/docs/a.txt")), "ann a") << "back in a folder read before";
  EXPECT_EQ(read(folders, users("/ann/docs/missing.txt")), "refused");
  EXPECT_EQ(read(folders, users("/ann/docs/b.txt")), "ann b") << "a missing file leaves its folder usable";
}

// The deepest location that holds a file is the one it is opened below.
TEST_F(ScanJobFoldersTest, TheDeepestLocationHoldsTheFile) {
  roots = {users(), users("/ann/docs/")};
  qvp::ScanJobFolders folders;
  EXPECT_EQ(read(folders, users("/ann/docs/a.txt")), "ann a");
  EXPECT_EQ(read(folders, users("/ann/notes/c.txt")), "ann c");
}

TEST_F(ScanJobFoldersTest, PathsThatLeaveTheLocationsAreRefused) {
  qvp::ScanJobFolders folders;
  EXPECT_EQ(read(folders, root.path("/private/root-only/a.txt")), "refused");
  EXPECT_TRUE(logHas("Refused to open " + root.path("/private/root-only/a.txt") + ": it lies below no location"));
  const std::string climbing = users("/ann/../../private/root-only/a.txt");
  EXPECT_EQ(read(folders, climbing), "refused");
  EXPECT_TRUE(logHas("Refused to open " + climbing + ": it leaves")) << root.logText();
  EXPECT_EQ(read(folders, users("/ann/docs/")), "refused") << "a folder is no file";
}

// A folder swapped for a link before the job reads it is refused; one swapped
// while its files are read sends no open elsewhere: the folder the job opened
// stays the one it reads.
TEST_F(ScanJobFoldersTest, AFolderSwappedForALinkSendsNoOpenElsewhere) {
  qvp::ScanJobFolders folders;
  ASSERT_EQ(read(folders, users("/ann/docs/a.txt")), "ann a");
  ASSERT_EQ(rename(users("/ann/docs").c_str(), users("/ann/moved").c_str()), 0);
  ASSERT_EQ(symlink(root.path("/private/root-only").c_str(), users("/ann/docs").c_str()), 0);
  EXPECT_EQ(read(folders, users("/ann/docs/b.txt")), "ann b") << "the folder opened, not the link's";

  ASSERT_EQ(rename(users("/ann/notes").c_str(), users("/ann/notes-moved").c_str()), 0);
  ASSERT_EQ(symlink(root.path("/private/root-only").c_str(), users("/ann/notes").c_str()), 0);
  EXPECT_EQ(read(folders, users("/ann/notes/a.txt")), "refused");
  EXPECT_TRUE(logHas("Refused to open " + users("/ann/notes/a.txt") + ": it is a link")) << root.logText();
  EXPECT_EQ(read(folders, users("/ann/docs/a.txt")), "refused") << "a folder left is walked to again";

  qvp::ScanJobFolders nextJob;
  EXPECT_EQ(read(nextJob, users("/ann/docs/b.txt")), "refused");
}

// The location is opened once for the job: a user's link put in its place
// meanwhile is not walked to; the next job refuses it.
TEST_F(ScanJobFoldersTest, TheLocationIsOpenedOnceForTheJob) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another owner need root";
  const std::string location = users("/ann");
  roots = {location};
  qvp::ScanJobFolders folders;
  ASSERT_EQ(read(folders, users("/ann/docs/a.txt")), "ann a");
  ASSERT_EQ(rename(location.c_str(), users("/ann-moved").c_str()), 0);
  ASSERT_EQ(symlink(root.path("/private/root-only").c_str(), location.c_str()), 0);
  ASSERT_EQ(lchown(location.c_str(), 4321, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(read(folders, users("/ann/notes/c.txt")), "ann c") << "the location the job opened";

  qvp::ScanJobFolders nextJob;
  EXPECT_EQ(read(nextJob, users("/ann/a.txt")), "refused");
  EXPECT_TRUE(logHas("Refused to open " + users("/ann/a.txt") + ": its location " + location +
                     " cannot be reached safely"))
      << root.logText();
}

}  // namespace

// The quarantine action: files move into a folder below the shared folder that
// only root may enter, never over another quarantined file, from any volume.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/FileActionTestSupport.h"
#include "src/dlp/cap/data_at_rest/FileQuarantine.h"
#include "src/util/FileUtil.h"

namespace {

using qvp_test::FileActionTest;

const char QUARANTINE[] = "/Users/Shared/QVP/QuarantinedFiles";

struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  qvp::file_util::enumerateDirectory(
      folder,
      [](const std::string& path, int, const struct stat*, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(path.substr(path.rfind('/') + 1));
        return true;
      },
      &names, 0);
  std::sort(names.begin(), names.end());
  return names;
}

class Quarantine : public FileActionTest {};

TEST_F(Quarantine, FilesOfTheSameNameAreAllKept) {
  root.writeFile("/Users/ann/report.txt", "ann's");
  root.writeFile("/Users/bob/report.txt", "bob's");
  runObjects({{{"objId", "1"}, {"action", "4"}, {"objName", users("/ann/report.txt")}},
              {{"objId", "2"}, {"action", "4"}, {"objName", users("/bob/report.txt")}}});

  const std::vector<std::string> names = entriesOf(root.path(QUARANTINE));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "report.txt");
  EXPECT_EQ(names[0].size(), std::string("report-12345678.txt").size());
  EXPECT_EQ(names[0].compare(0, 7, "report-"), 0);
  EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/report.txt"), "ann's");
  EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/" + names[0]), "bob's");
  EXPECT_EQ(actionReports(), (std::vector<std::string>{"1 | 4 | 1 |  | " + users("/ann/report.txt"),
                                                       "2 | 4 | 1 |  | " + users("/bob/report.txt")}));
}

TEST_F(Quarantine, AnOpenQuarantineFolderIsMadeOwnerOnly) {
  qvp_test::makeDirectories(root.path(QUARANTINE));
  chmod(root.path(QUARANTINE).c_str(), 0755);
  root.writeFile("/Users/ann/report.txt", "report");
  runObjects({{{"objId", "1"}, {"action", "4"}, {"objName", users("/ann/report.txt")}}});
  EXPECT_EQ(statusOf(root.path(QUARANTINE)).st_mode & 07777, 0700u);
  EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/report.txt"), "report");
}

// Anyone may create in the shared folder: what another user planted at the
// agent's levels is moved aside and the levels made anew, so the file goes into
// the agent's own folder and never through the plant.
TEST_F(Quarantine, AFolderSomeoneElsePlantedIsMovedAsideAndNotUsed) {
  qvp_test::makeDirectories(root.path("/elsewhere"));
  const struct {
    const char* name;
    void (*plant)(const qvp_test::TempRoot& root);
  } cases[] = {
      {"a link at QVP",
       [](const qvp_test::TempRoot& root) {
         ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/Users/Shared/QVP").c_str()), 0);
       }},
      {"a link at the quarantine folder",
       [](const qvp_test::TempRoot& root) {
         qvp_test::makeDirectories(root.path("/Users/Shared/QVP"));
         chmod(root.path("/Users/Shared/QVP").c_str(), 0755);
         ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path(QUARANTINE).c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    qvp_test::removeTree(root.path("/Users/Shared"));
    qvp_test::makeDirectories(root.path("/Users/Shared"));
    root.writeFile("/Users/ann/report.txt", "report");
    c.plant(root);
    runObjects({{{"objId", "1"}, {"action", "4"}, {"objName", users("/ann/report.txt")}}});
    EXPECT_EQ(actionReports(), (std::vector<std::string>{"1 | 4 | 1 |  | " + users("/ann/report.txt")}));
    EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/report.txt"), "report");
    EXPECT_TRUE(entriesOf(root.path("/elsewhere")).empty());
    EXPECT_TRUE(logHas("; moved aside to "));
  }
}

TEST_F(Quarantine, ABareNameIsNeitherMovedNorReported) {
  root.writeFile("/Users/ann/report.txt", "report");
  runObjects({{{"objId", "5"}, {"action", "4"}, {"objName", "report.txt"}}});
  EXPECT_TRUE(reports.all().empty());
  EXPECT_EQ(sql("select count(*) from dr_action"), "0\n");
  EXPECT_FALSE(root.exists(QUARANTINE));
}

// A file on another volume is copied into a name claimed for it, then its
// original goes; the copy keeps the owner and permission bits.
TEST_F(Quarantine, AFileFromAnotherFileSystemIsCopiedAndRemoved) {
  struct stat shm;
  struct stat rootFolder = statusOf(root.dir());
  if (stat("/dev/shm", &shm) != 0 || shm.st_dev == rootFolder.st_dev) {
    GTEST_SKIP() << "/dev/shm is not a separate file system here";
  }
  char pattern[] = "/dev/shm/qvp-quarantine-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string source = std::string(pattern) + "/report.txt";
  container_test::writeWhole(source, container_test::sampleBytes(200000), 0640);
  const bool owned = geteuid() == 0 && chown(source.c_str(), 4321, 4322) == 0;
  // A file of that name is already in quarantine: the copy takes another.
  root.writeFile(std::string(QUARANTINE) + "/report.txt", "earlier");

  runObjects({{{"objId", "8"}, {"action", "4"}, {"objName", source}}});

  EXPECT_EQ(actionReports(), (std::vector<std::string>{"8 | 4 | 1 |  | " + source}));
  EXPECT_FALSE(container_test::exists(source));
  const std::vector<std::string> names = entriesOf(root.path(QUARANTINE));
  ASSERT_EQ(names.size(), 2u);
  const std::string copy = root.path(std::string(QUARANTINE) + "/" + names[0]);
  EXPECT_EQ(container_test::readWhole(copy), container_test::sampleBytes(200000));
  const struct stat copied = statusOf(copy);
  EXPECT_EQ(copied.st_mode & 07777, 0640u);
  if (owned) {
    EXPECT_EQ(copied.st_uid, 4321u);
    EXPECT_EQ(copied.st_gid, 4322u);
  }
  EXPECT_EQ(root.readFile(std::string(QUARANTINE) + "/report.txt"), "earlier");
  qvp_test::removeTree(pattern);
}

}  // namespace

#include "src/util/SharedFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "support/TempRoot.h"

namespace {

using qvp::file_util::prepareFolderBelowShared;
using qvp_test::TempRoot;

const std::vector<std::string> LEVELS = {"/QVP", "/Quarantine"};
const char SUBJECT[] = "Test folder refused";

struct NoUmask {
  NoUmask() : saved(umask(0)) {}
  ~NoUmask() { umask(saved); }
  mode_t saved;
};

mode_t modeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

TEST(SharedFolders, MissingLevelsAreMadeWithTheModeAsked) {
  NoUmask noUmask;
  TempRoot root;
  qvp_test::makeDirectories(root.path("/Users/Shared"));
  std::string path;
  ASSERT_TRUE(prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path));
  EXPECT_EQ(path, root.path("/Users/Shared/QVP/Quarantine"));
  EXPECT_EQ(modeOf(root.path("/Users/Shared/QVP")), S_IFDIR | 0700);
  EXPECT_EQ(modeOf(path), S_IFDIR | 0700);
  // A second call finds everything in place.
  EXPECT_TRUE(prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path));
}

TEST(SharedFolders, UntrustedLevelsAreRefusedAndNothingIsMadeBelowThem) {
  const struct {
    const char* name;
    void (*plant)(const TempRoot& root);
  } cases[] = {
      {"a link at a level",
       [](const TempRoot& root) {
         qvp_test::makeDirectories(root.path("/elsewhere"));
         ASSERT_EQ(symlink(root.path("/elsewhere").c_str(), root.path("/Users/Shared/QVP").c_str()), 0);
       }},
      {"a file at a level", [](const TempRoot& root) { root.writeFile("/Users/Shared/QVP", "x"); }},
      {"no shared folder", [](const TempRoot& root) { qvp_test::removeTree(root.path("/Users/Shared")); }},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.enableLog();
    qvp_test::makeDirectories(root.path("/Users/Shared"));
    c.plant(root);
    std::string path;
    EXPECT_FALSE(prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path)) << c.name;
    EXPECT_FALSE(root.exists("/elsewhere/Quarantine")) << c.name;
    EXPECT_FALSE(root.exists("/Users/Shared/QVP/Quarantine")) << c.name;
    EXPECT_NE(root.logText().find(std::string("ERROR  ") + SUBJECT + ": \""), std::string::npos)
        << c.name << "\n"
        << root.logText();
  }
}

TEST(SharedFolders, LevelOfAnotherUserIsRefused) {
  TempRoot root;
  root.enableLog();
  qvp_test::makeDirectories(root.path("/Users/Shared/QVP"));
  // The daemon is played as another user than the one who made the folder.
  qvp_platform::setEffectiveUserId(static_cast<long long>(getuid()) + 1);
  std::string path;
  const bool prepared = prepareFolderBelowShared(LEVELS, 0700, SUBJECT, path);
  qvp_platform::setEffectiveUserId(-1);
  EXPECT_FALSE(prepared);
  EXPECT_FALSE(root.exists("/Users/Shared/QVP/Quarantine"));
  EXPECT_NE(root.logText().find("\" belongs to user"), std::string::npos) << root.logText();
}

}  // namespace

#include "src/util/ProgramLocation.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/TempRoot.h"

namespace {

TEST(ProgramLocation, BundleResourcesOrTheExecutablesFolder) {
  const struct {
    const char* executable;
    bool inBundle;
    const char* resources;
  } cases[] = {
      {"/Library/Varnholt/Drelvane/DrelvaneClient.app/Contents/MacOS/QvpClient", true,
       "/Library/Varnholt/Drelvane/DrelvaneClient.app/Contents/Resources"},
      {"/Library/Varnholt/Drelvane/QvpClient", false, "/Library/Varnholt/Drelvane"},
      {"/Apps/X.app/Contents/MacOS/Helpers/tool", true, "/Apps/X.app/Contents/Resources"},
      {"/Apps/X.app/Contents/Tools/tool", false, "/Apps/X.app/Contents/Tools"},
      {"/QvpClient", false, ""},
      {"QvpClient", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvp::detail::isInsideAppBundle(c.executable), c.inBundle) << c.executable;
    EXPECT_EQ(qvp::detail::resourcesPathFor(c.executable, false), c.resources) << c.executable;
  }
  EXPECT_EQ(qvp::detail::resourcesPathFor("/Library/Varnholt/Drelvane/QvpClient", true), "/Library/Varnholt/Drelvane/");
  EXPECT_EQ(qvp::detail::resourcesPathFor("QvpClient", true), "");
}

TEST(ProgramLocation, TestProgramRunsOutsideABundle) {
  char path[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", path, sizeof(path) - 1), 0);
  const std::string executable = path;
  EXPECT_FALSE(qvp::isServiceAppBundle());
  EXPECT_EQ(qvp::getResourcesPath(true), executable.substr(0, executable.rfind('/') + 1));
  EXPECT_EQ(qvp::getResourcesPath(false), executable.substr(0, executable.rfind('/')));
}

// The program folder is where the agent's helper programs are looked for and
// compared with the executables of its peers: canonical, ending in '/'.
TEST(ProgramLocation, ProgramFolderIsCanonicalWithATrailingSlash) {
  qvp_test::TempRoot root;
  qvp_test::makeDirectories(root.path("/opt/agent/bin"));
  ASSERT_EQ(symlink(root.path("/opt/agent").c_str(), root.path("/linked").c_str()), 0);
  char canonicalRoot[PATH_MAX];
  ASSERT_NE(realpath(root.dir().c_str(), canonicalRoot), nullptr);
  const std::string canonical = canonicalRoot;

  const struct {
    std::string executable;
    std::string expected;
  } cases[] = {
      {root.path("/opt/agent/bin/QvpClient"), canonical + "/opt/agent/bin/"},
      {root.path("/linked/bin/QvpClient"), canonical + "/opt/agent/bin/"},
      {root.path("/linked/./bin/../bin/QvpClient"), canonical + "/opt/agent/bin/"},
      // A folder that does not resolve is kept as written.
      {"/no/such/folder/QvpClient", "/no/such/folder/"},
      {"/QvpClient", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qvp::detail::programPathFor(c.executable), c.expected) << c.executable;

  char executable[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", executable, sizeof(executable) - 1), 0);
  char folder[PATH_MAX];
  ASSERT_NE(realpath(std::string(executable, strrchr(executable, '/')).c_str(), folder), nullptr);
  EXPECT_EQ(qvp::getProgramPath(), std::string(folder) + "/");
}

}  // namespace

#include "src/util/ProgramLocation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

}  // namespace

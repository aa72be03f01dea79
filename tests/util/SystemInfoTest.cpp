#include "src/util/SystemInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "PlatformTestInterface.h"
#include "support/TempRoot.h"

namespace {

using qvp::system_info::MacOSVersion;
using qvp_test::TempRoot;

// Makes the kernel report `release` for one test, then restores the default.
class ScopedKernelRelease {
 public:
  explicit ScopedKernelRelease(const char* release) { qvp_platform::setKernelRelease(release); }
  ~ScopedKernelRelease() { qvp_platform::setKernelRelease("19.6.0"); }
  ScopedKernelRelease(const ScopedKernelRelease&) = delete;
  ScopedKernelRelease& operator=(const ScopedKernelRelease&) = delete;
};

// A static object of another file that reads the constants while it is built.
const bool g_sierraIsBeforeHighSierra = qvp::system_info::MAC_OSX_SIERRA < qvp::system_info::MAC_OSX_HIGH_SIERRA;

TEST(MacOSVersion, KeepsAtMostTwoComponents) {
  struct Case {
    const char* text;
    const char* kept;
  } cases[] = {
      {"10.13.6", "10.13"},
      {"10.13", "10.13"},
      {"10", "10"},
      {"11.0.1.2", "11.0"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MacOSVersion(c.text).text(), c.kept) << c.text;
  }
  EXPECT_EQ(MacOSVersion(nullptr).text(), "");
}

TEST(MacOSVersion, ComparesComponentsNumerically) {
  struct Case {
    const char* left;
    const char* right;
    bool less;
  } cases[] = {
      {"10.9", "10.13", true},
      {"10.13", "10.9", false},
      {"10.13", "10.13", false},
      {"10.12", "10.13", true},
      {"10.13.6", "10.13", false},
      {"10.13", "10.13.6", false},
      {"10.16", "11.0", true},
      {"11.0", "10.16", false},
      {"9.9", "10.0", true},
      {"10", "10.13", false},
      {"10.13", "10", false},
      {"9", "10.13", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MacOSVersion(c.left) < MacOSVersion(c.right), c.less) << c.left << " < " << c.right;
  }
}

TEST(MacOSVersion, EqualityIsTextEquality) {
  EXPECT_TRUE(MacOSVersion("10.13") == MacOSVersion("10.13"));
  EXPECT_TRUE(MacOSVersion("10.13.6") == MacOSVersion("10.13"));
  EXPECT_FALSE(MacOSVersion("10.13") == MacOSVersion("10.12"));
  EXPECT_FALSE(MacOSVersion("10") == MacOSVersion("10.0"));
}

TEST(MacOSVersion, NamedVersionsHaveTheirTexts) {
  EXPECT_EQ(qvp::system_info::MAC_OSX_LEOPARD.text(), "10.5");
  EXPECT_EQ(qvp::system_info::MAC_OSX_LION.text(), "10.7");
  EXPECT_EQ(qvp::system_info::MAC_OSX_SIERRA.text(), "10.12");
  EXPECT_EQ(qvp::system_info::MAC_OSX_HIGH_SIERRA.text(), "10.13");
  EXPECT_TRUE(g_sierraIsBeforeHighSierra);
}

TEST(GetMacOSVersion, DerivesVersionFromKernelMajor) {
  struct Case {
    const char* release;
    const char* version;
  } cases[] = {
      {"17.7.0", "10.13"},
      {"20.1.0", "10.16"},
      {"19.6.0", "10.15"},
      {"5.0", "10.1"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    root.enableLog();
    ScopedKernelRelease release(c.release);
    EXPECT_EQ(qvp::system_info::getMacOSVersion().text(), c.version) << c.release;
    const std::string expected =
        std::string(" DEBUG  OS version: ") + c.version + ", kernel version: " + c.release + " [";
    EXPECT_NE(root.logText().find(expected), std::string::npos) << root.logText();
  }
}

TEST(GetMacOSVersion, WeirdKernelReleaseGivesLion) {
  const char* releases[] = {"4.0", "0", "abc", ""};
  for (const char* weird : releases) {
    TempRoot root;
    root.enableLog();
    ScopedKernelRelease release(weird);
    EXPECT_TRUE(qvp::system_info::getMacOSVersion() == qvp::system_info::MAC_OSX_LION) << weird;
    const std::string expected = std::string(" ERROR  Weird kernel version string: ") + weird + " [";
    EXPECT_NE(root.logText().find(expected), std::string::npos) << root.logText();
  }
}

TEST(GetMacOSVersion, FailedSysctlGivesLion) {
  TempRoot root;
  root.enableLog();
  ScopedKernelRelease release(nullptr);
  EXPECT_EQ(qvp::system_info::getMacOSVersion().text(), "10.7");
  EXPECT_NE(root.logText().find(" ERROR  Error 2 during sysctl get verstring call! ["), std::string::npos)
      << root.logText();
}

TEST(GetMacOSVersion, ReleaseTooLongForTheBufferFails) {
  TempRoot root;
  root.enableLog();
  ScopedKernelRelease release("19.6.0-this-release-text-is-far-too-long");
  EXPECT_EQ(qvp::system_info::getMacOSVersion().text(), "10.7");
  EXPECT_NE(root.logText().find("during sysctl get verstring call!"), std::string::npos) << root.logText();
}

}  // namespace

#include "src/util/PlatformLogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/src/PlatformLogLine.h"
#include "support/TempRoot.h"
#include "support/TextPatterns.h"

namespace {

using qvp_test::TempRoot;

// The daemon's sink stays installed for the test's lines only.
struct DaemonSink {
  DaemonSink() { qvp::logPlatformLines(); }
  ~DaemonSink() { qvp_platform::setPlatformLogSink(nullptr); }
};

TEST(PlatformLogLines, StandInLinesReachTheLogAtTheirLevelWithTheirSourcePlace) {
  TempRoot root;
  root.enableLog();
  {
    DaemonSink sink;
    PLATFORM_LOG_INFO("The stand-in serves %s", "/var/run/control");
    PLATFORM_LOG_WARN("The stand-in refused uid %d", 501);
    PLATFORM_LOG_ERROR("The stand-in stops: %d", 4);
  }
  const std::string text = root.logText();
  const std::string place = R"( \[util/PlatformLogLinesTest\.cpp:\d+ TestBody\]\n)";
  for (const char* line : {" INFO   The stand-in serves /var/run/control", " WARN   The stand-in refused uid 501",
                           " ERROR  The stand-in stops: 4"}) {
    EXPECT_TRUE(qvp_test::containsPattern(text, line + place)) << line << "\n" << text;
  }
}

// A path from the environment is shown as it came, escaped on one line: neither
// a format nor a line of its own that passes for the agent's.
TEST(PlatformLogLines, OutsideTextInAStandInLineIsAValueOnOneLine) {
  TempRoot root;
  root.enableLog();
  {
    DaemonSink sink;
    PLATFORM_LOG_ERROR("The stand-in does not serve %s", "/tmp/%s%n%d\n12:00:00.000 1 ERROR  forged");
  }
  const std::string text = root.logText();
  EXPECT_NE(text.find("does not serve /tmp/%s%n%d\\n12:00:00.000 1 ERROR  forged ["), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(PlatformLogLines, WithoutTheSinkLinesGoToStandardErrorAndNotTheLog) {
  TempRoot root;
  root.enableLog();
  testing::internal::CaptureStderr();
  PLATFORM_LOG_WARN("The stand-in refused uid %d", 501);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "The stand-in refused uid 501\n");
  EXPECT_EQ(root.logText().find("refused"), std::string::npos) << root.logText();
}

}  // namespace

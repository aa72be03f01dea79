#include "app/Tovmira2Requests.h"

#include <gtest/gtest.h>

#include <string>

#include "support/EventsLogHarness.h"

namespace {

TEST(Tovmira2Requests, ScanRequestsGiveThePathOfTheirFile) {
  const struct {
    const char* name;
    std::string request;
    bool parsed;
    const char* path;
  } cases[] = {
      {"plain", "\nappName: Tovmira2\ncapScanRequest: /Volumes/SAFE/Q3 plan.xlsx", true, "/Volumes/SAFE/Q3 plan.xlsx"},
      {"line end after the path", "\nappName: Tovmira2\ncapScanRequest: /Volumes/SAFE/a.txt\n", true,
       "/Volumes/SAFE/a.txt"},
      {"lines before the header are skipped", "\nversion: 2\nuser: ann\nappName: Tovmira2\ncapScanRequest: /a", true,
       "/a"},
      {"the header text later in a line is no header",
       "\nsee appName: Tovmira2\nappName: Tovmira2\ncapScanRequest: /a", true, "/a"},
      {"the value is taken as written", "\nappName: Tovmira2\ncapScanRequest:  /a\r\n", true, " /a\r"},
      {"an empty path", "\nappName: Tovmira2\ncapScanRequest: ", true, ""},
      {"more after the header", "\nappName: Tovmira2 \ncapScanRequest: /a", false, ""},
      {"no header", "\ncapScanRequest: /a", false, ""},
      {"no path line", "\nappName: Tovmira2\n", false, ""},
      {"another line after the header", "\nappName: Tovmira2\nftOpId: 0\ncapScanRequest: /a", false, ""},
      {"no space after the colon", "\nappName: Tovmira2\ncapScanRequest:/a", false, ""},
  };
  for (const auto& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(qvp::parseTovmiraScanCommand(c.request, path), c.parsed) << c.name;
    if (c.parsed) {
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
}

// Only a request that does not start with an empty line is reported as corrupted.
TEST(Tovmira2Requests, AScanRequestWithoutItsEmptyFirstLineIsLoggedAsCorrupted) {
  qvp_test::TempRoot root;
  root.enableLog();
  std::string path;
  EXPECT_FALSE(qvp::parseTovmiraScanCommand("\nappName: Tovmira2\n", path));
  EXPECT_EQ(root.logText().find("corrupted"), std::string::npos);

  EXPECT_FALSE(qvp::parseTovmiraScanCommand("appName: Tovmira2\ncapScanRequest: /a", path));
  EXPECT_FALSE(qvp::parseTovmiraScanCommand("", path));
  const std::string log = root.logText();
  EXPECT_NE(log.find("ERROR  corrupted Tovmira2 command: 'appName: Tovmira2\ncapScanRequest: /a'"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR  corrupted Tovmira2 command: ''"), std::string::npos) << log;
}

TEST(Tovmira2Requests, FileOperationReportsAreNotRecordedInThisBuild) {
  qvp_test::AgentStore agent;
  std::string reply = "stale";
  EXPECT_FALSE(qvp::executeTovmira2Command(
      "\nappName: Tovmira2\nftOpId: 1\nfileName1: /a\nfileName2: /Volumes/D/b\n", reply, agent.devices));
  EXPECT_EQ(reply, "ERROR");
  EXPECT_NE(agent.root.logText().find("WARN   Encrypted-USB file-operation report of 67 bytes not handled"),
            std::string::npos)
      << agent.root.logText();
}

}  // namespace

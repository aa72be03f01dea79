#include <gtest/gtest.h>

#include <string>

#include "src/dlp/cap/scanners/CapScanner.h"

namespace {

using qvp::CapRecordParse;
using qvp::CapRequest;

struct RecordCase {
  const char* name;
  std::string record;
  CapRecordParse parse;
  const char* path;
  const char* process;
  int action;
  bool ambiguous;
};

TEST(CapRequestRecord, ReadsPathProcessAndCode) {
  const RecordCase cases[] = {
      {"removable device", "/Volumes/USB/a.txt\nFinder\n2", CapRecordParse::REQUEST, "/Volumes/USB/a.txt", "Finder",
       2, false},
      {"each code", "/a\nF\n4", CapRecordParse::REQUEST, "/a", "F", 4, false},
      {"delete now", "/a\nF\n1", CapRecordParse::REQUEST, "/a", "F", 1, false},
      {"unknown code counts as 0", "/a\nF\n7", CapRecordParse::REQUEST, "/a", "F", 0, false},
      {"code with trailing text counts as 0", "/a\nF\n2x", CapRecordParse::REQUEST, "/a", "F", 0, false},
      {"code with a space counts as 0", "/a\nF\n 2", CapRecordParse::REQUEST, "/a", "F", 0, false},
      {"empty code", "/a\nF\n", CapRecordParse::REQUEST, "/a", "F", 0, false},
      {"no second line feed", "/a\nFinder", CapRecordParse::REQUEST, "/a", "", 0, false},
      {"no line feed at all", "/a", CapRecordParse::REQUEST, "", "", 0, false},
      {"empty record", "", CapRecordParse::REQUEST, "", "", 0, false},
      {"begins with a line feed", "\nFinder\n2", CapRecordParse::SKIPPED, "", "", 0, false},
      {"only a line feed", "\n", CapRecordParse::SKIPPED, "", "", 0, false},
      {"three line feeds", "/Volumes/USB/r\nX\n0\nFinder\n2", CapRecordParse::REQUEST, "/Volumes/USB/r", "X", 0,
       true},
      {"trailing line feed after the code", "/a\nF\n2\n", CapRecordParse::REQUEST, "/a", "F", 0, true},
      {"three line feeds at the start", "\n\n\n", CapRecordParse::REQUEST, "", "", 0, true},
      {"text after the NUL is not read", std::string("/a\nF\n3\0\n\n\n", 11), CapRecordParse::REQUEST, "/a", "F", 3,
       false},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapRequest request;
    request.path = "left over";
    EXPECT_EQ(qvp::parseCapRequestRecord(c.record.data(), c.record.size(), request), c.parse);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.processName, c.process);
    EXPECT_EQ(request.action, c.action);
    EXPECT_EQ(request.ambiguous, c.ambiguous);
  }
}

TEST(CapRequestRecord, RecordWithoutNulEndsWithItsBuffer) {
  std::string record = "/Volumes/USB/";
  record += std::string(qvp::CAP_REQUEST_RECORD_SIZE - record.size() - 9, 'x');
  record += "\nFinder\n2";
  ASSERT_EQ(record.size(), qvp::CAP_REQUEST_RECORD_SIZE);
  CapRequest request;
  // More bytes than a record holds: those past its size are not read.
  const std::string longer = record + "\n\n";
  EXPECT_EQ(qvp::parseCapRequestRecord(longer.data(), longer.size(), request), CapRecordParse::REQUEST);
  EXPECT_EQ(request.path.size(), qvp::CAP_REQUEST_RECORD_SIZE - 9);
  EXPECT_EQ(request.processName, "Finder");
  EXPECT_EQ(request.action, qvp::KAUTH_REMOVABLE_DEVICE);
  EXPECT_FALSE(request.ambiguous);
}

}  // namespace

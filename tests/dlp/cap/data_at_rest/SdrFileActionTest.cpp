#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "src/dlp/cap/data_at_rest/SdrFileAction.h"

namespace {

TEST(SdrFileAction, LogNamesComeFromTheLeadingNumber) {
  const struct {
    const char* text;
    const char* name;
    bool carriedOut;
  } cases[] = {
      {"1", "encryptFile", true},
      {"2", "decryptFile", true},
      {"3", "deleteFile", true},
      {"4", "quarantineFile", true},
      {"5", "unknown file action", false},
      {"12", "unknown file action", false},
      {"3x", "deleteFile", false},
      {" 1", "encryptFile", false},
      {"0", "invalid file action", false},
      {"-2", "invalid file action", false},
      {"encryptOnTarget", "invalid file action", false},
      {"", "empty file action", false},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(qvp::sdrFileActionLogName(c.text), c.name) << '"' << c.text << '"';
    EXPECT_EQ(qvp::isCarriedOutSdrFileAction(c.text), c.carriedOut) << '"' << c.text << '"';
  }
}

TEST(SdrFileAction, AnObjectIsQueuedWhenItNamesAFileAndAnAction) {
  const struct {
    const char* objectId;
    const char* action;
    const char* objectName;
    const char* labelId;
    bool queued;
  } cases[] = {
      {"7", "1", "", "", true},         {"", "3", "/Users/a", "", true},   {"", "3", "", "", false},
      {"7", "", "/Users/a", "", false}, {"7", "5", "/Users/a", "", false}, {"7", "5", "", "L", true},
      {"7", "9", "", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvp::isQueuedSdrObject(c.objectId, c.action, c.objectName, c.labelId), c.queued)
        << c.objectId << "/" << c.action << "/" << c.objectName << "/" << c.labelId;
  }
}

TEST(SdrFileAction, ResultsJoinCodeAndText) {
  EXPECT_EQ(qvp::sdrActionResult(22, "File is already encrypted!"), "22&&File is already encrypted!");
  EXPECT_EQ(qvp::sdrActionResult(0, "x"), "0&&x");
  EXPECT_EQ(qvp::sdrActionResult(12345, "x"), "123&&x") << "three characters of code at most";
  EXPECT_EQ(qvp::sdrActionErrnoResult(ENOENT), std::to_string(ENOENT) + "&&" + strerror(ENOENT));
}

}  // namespace

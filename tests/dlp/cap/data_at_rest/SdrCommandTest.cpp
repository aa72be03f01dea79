#include "src/dlp/cap/data_at_rest/SdrCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CommandCase {
  const char* text;
  const char* logName;
  bool known;
  qvp::SdrCommand fresh;
  qvp::SdrCommand resuming;
};

TEST(SdrCommand, OrderTextsGiveTheirCommandAndLogName) {
  using namespace qvp;
  const CommandCase cases[] = {
      {"1", "startCleanDiscover", true, SDR_COMMAND_CLEAN_DISCOVERY, SDR_COMMAND_INCREMENTAL},
      {"2", "startIncremental", true, SDR_COMMAND_INCREMENTAL, SDR_COMMAND_INCREMENTAL},
      {"3", "stopDiscovery", true, SDR_COMMAND_STOP, SDR_COMMAND_STOP},
      {"4", "stopAndClearActions", true, SDR_COMMAND_STOP_AND_CLEAR, SDR_COMMAND_STOP_AND_CLEAR},
      // Only the exact texts are known; the name still follows the leading number.
      {"1x", "startCleanDiscover", false, SDR_COMMAND_RESUME, SDR_COMMAND_RESUME},
      {" 2", "startIncremental", false, SDR_COMMAND_RESUME, SDR_COMMAND_RESUME},
      {"5", "unknown scan action", false, SDR_COMMAND_RESUME, SDR_COMMAND_RESUME},
      {"99999999999999999999", "unknown scan action", false, SDR_COMMAND_RESUME, SDR_COMMAND_RESUME},
      {"0", "invalid scan action", false, SDR_COMMAND_RESUME, SDR_COMMAND_RESUME},
      {"-3", "invalid scan action", false, SDR_COMMAND_RESUME, SDR_COMMAND_RESUME},
      {"start", "invalid scan action", false, SDR_COMMAND_RESUME, SDR_COMMAND_RESUME},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(sdrCommandLogName(c.text), c.logName);
    bool known = !c.known;
    EXPECT_EQ(sdrCommandOf(c.text, false, known), c.fresh);
    EXPECT_EQ(known, c.known);
    EXPECT_EQ(sdrCommandOf(c.text, true, known), c.resuming);
  }
  EXPECT_STREQ(sdrCommandLogName(""), "empty scan action");
}

}  // namespace

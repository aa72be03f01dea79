#include "src/dlp/cap/data_at_rest/SdrCommand.h"

#include <cstdlib>

namespace qvp {

const char* sdrCommandLogName(const std::string& text) {
  if (text.empty()) return "empty scan action";
  const long number = std::strtol(text.c_str(), nullptr, 10);
  switch (number) {
    case 1:
      return "startCleanDiscover";
    case 2:
      return "startIncremental";
    case 3:
      return "stopDiscovery";
    case 4:
      return "stopAndClearActions";
    default:
      return number > 4 ? "unknown scan action" : "invalid scan action";
  }
}

SdrCommand sdrCommandOf(const std::string& text, bool resuming, bool& known) {
  known = true;
  if (text == "1") return resuming ? SDR_COMMAND_INCREMENTAL : SDR_COMMAND_CLEAN_DISCOVERY;
  if (text == "2") return SDR_COMMAND_INCREMENTAL;
  if (text == "3") return SDR_COMMAND_STOP;
  if (text == "4") return SDR_COMMAND_STOP_AND_CLEAR;
  known = false;
  return SDR_COMMAND_RESUME;
}

}  // namespace qvp

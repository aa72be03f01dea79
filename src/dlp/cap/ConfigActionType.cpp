#include "src/dlp/cap/ConfigActionType.h"

#include <cstring>

namespace cf {

ConfigActionType parseConfigAction(const char* text) {
  if (text == nullptr) {
    return CONFIG_ACTION_IGNORE;
  }
  if (text[0] >= '0' && text[0] <= '3') {
    return static_cast<ConfigActionType>(text[0] - '0');
  }
  if (std::strcmp(text, "block") == 0) {
    return CONFIG_ACTION_BLOCK;
  }
  if (std::strcmp(text, "report") == 0) {
    return CONFIG_ACTION_REPORT;
  }
  return CONFIG_ACTION_IGNORE;
}

const char* configActionName(ConfigActionType action) {
  switch (action) {
    case CONFIG_ACTION_IGNORE:
      return "ignored";
    case CONFIG_ACTION_BLOCK:
      return "blocked";
    case CONFIG_ACTION_REPORT:
      return "reported";
    case CONFIG_ACTION_BLOCK_ONLY:
      return "block-only";
  }
  return "Unknown!";
}

}  // namespace cf

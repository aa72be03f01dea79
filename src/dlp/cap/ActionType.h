#pragma once

#include <cstdint>

#include "src/dlp/cap/ConfigActionType.h"

// What a reported threat asks of its transfer, as the threat callback receives it.
enum ActionType : std::int32_t {
  ACTION_TYPE_REPORT = 0,
  ACTION_TYPE_BLOCK = 1,
};

namespace cf {

// Block and block-only block; ignore and report report.
inline ActionType actionTypeOf(ConfigActionType action) {
  return action == CONFIG_ACTION_BLOCK || action == CONFIG_ACTION_BLOCK_ONLY ? ACTION_TYPE_BLOCK : ACTION_TYPE_REPORT;
}

}  // namespace cf

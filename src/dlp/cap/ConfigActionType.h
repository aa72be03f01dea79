#pragma once

#include <cstdint>

namespace cf {

// What a policy does on a channel or with a detector's findings. One set of values
// serves the policy's own action, its transfer actions, every detector action and
// the HIPAA word-list actions.
enum ConfigActionType : std::int32_t {
  CONFIG_ACTION_IGNORE = 0,  // the detector or channel is off
  CONFIG_ACTION_BLOCK = 1,
  CONFIG_ACTION_REPORT = 2,
  // Acts as block; as a policy's own action it also keeps the findings away from
  // the scan's threat callback.
  CONFIG_ACTION_BLOCK_ONLY = 3,
};

// The one reading of an action text of the policy document: a first character
// '0' to '3' gives that value whatever follows ("2x" is report); otherwise the
// exact text "block" gives block and "report" gives report; anything else,
// including other letter cases and a null text, gives ignore.
ConfigActionType parseConfigAction(const char* text);

// A flag of the policy document is written as an action text: set unless the text
// reads as ignore.
inline bool parseConfigFlag(const char* text) { return parseConfigAction(text) != CONFIG_ACTION_IGNORE; }

// The name of an action in log lines: "ignored", "blocked", "reported",
// "block-only", or "Unknown!" for any other value.
const char* configActionName(ConfigActionType action);

}  // namespace cf

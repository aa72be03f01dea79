#pragma once

#include <cstdint>
#include <string>

namespace qvp {

// What the management server's data-at-rest order asks of the job runner.
enum SdrCommand : int32_t {
  // Go on with the last job of the policy, unless it is done.
  SDR_COMMAND_RESUME = 0,
  // Go on with the last job of the policy, or start a new one over the files
  // already recorded.
  SDR_COMMAND_INCREMENTAL = 1,
  // Forget every recorded file, finding and action and start a new job.
  SDR_COMMAND_CLEAN_DISCOVERY = 2,
  SDR_COMMAND_STOP = 3,
  // Stop, then forget everything recorded, the events of data at rest included.
  SDR_COMMAND_STOP_AND_CLEAR = 4,
};

// The order's text as the server writes it (setting "sdr_action"): "1" start a
// clean discovery, "2" an incremental one, "3" stop, "4" stop and clear.
//
// The name of `text` in log lines, from the number it starts with (leading
// blanks and a sign allowed, as strtol reads it): "startCleanDiscover",
// "startIncremental", "stopDiscovery", "stopAndClearActions", "unknown scan
// action" above 4, "invalid scan action" when it does not start with a positive
// number, "empty scan action" for the empty text.
const char* sdrCommandLogName(const std::string& text);

// The command a non-empty order text gives. Only the exact texts "1" to "4" are
// known (`known` true); any other text resumes the last job. "1" is a clean
// discovery for an order that has just arrived and an incremental one when the
// agent takes up a stored order at start-up (`resuming`), so that a restart never
// throws away the work of an unfinished job.
SdrCommand sdrCommandOf(const std::string& text, bool resuming, bool& known);

}  // namespace qvp

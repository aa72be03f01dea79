// The data-at-rest order as the server writes it: the order text, and the scan
// locations' patterns tried on a discovered path. Fields split at each 0xFF
// byte: the order text, then patterns, the last field the path. The first field
// is also read as a file action of the object-actions reply, the next three as
// that object's id, name and label id.
//
// An order text has one of the seven log names and gives a known command only
// when it is exactly "1" to "4"; a text that names a stop is never taken for a
// job start. A path is kept only by a pattern shorter than it, always by a
// wildcard-free pattern that starts it, and a kept path stays kept when more is
// appended to it through such a prefix pattern.
//
// A file action has one of its seven log names and is carried out only when it
// is exactly "1" to "4"; an object is queued only with an action and a file,
// and a label action only with its label; a result's code has at most three
// characters.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/data_at_rest/ScanLocationFilter.h"
#include "src/dlp/cap/data_at_rest/SdrCommand.h"
#include "src/dlp/cap/data_at_rest/SdrFileAction.h"

namespace {

const char* const LOG_NAMES[] = {"startCleanDiscover", "startIncremental",   "stopDiscovery",    "stopAndClearActions",
                                 "unknown scan action", "invalid scan action", "empty scan action"};

const char* const FILE_ACTION_LOG_NAMES[] = {"encryptFile",      "decryptFile",         "deleteFile",
                                             "quarantineFile",   "unknown file action", "invalid file action",
                                             "empty file action"};

void checkFileAction(const std::vector<std::string>& fields) {
  const std::string& action = fields.front();
  const char* name = qvp::sdrFileActionLogName(action);
  bool named = false;
  for (const char* known : FILE_ACTION_LOG_NAMES) named = named || std::strcmp(name, known) == 0;
  if (!named) qvp_fuzz::brokenPromise("a file action without one of the log names");
  const bool exact = action == "1" || action == "2" || action == "3" || action == "4";
  if (qvp::isCarriedOutSdrFileAction(action) != exact) {
    qvp_fuzz::brokenPromise("a file action carried out that is not exactly 1 to 4, or back");
  }
  const std::string empty;
  const std::string& objectId = fields.size() > 1 ? fields[1] : empty;
  const std::string& objectName = fields.size() > 2 ? fields[2] : empty;
  const std::string& labelId = fields.size() > 3 ? fields[3] : empty;
  if (qvp::isQueuedSdrObject(objectId, action, objectName, labelId) &&
      (action.empty() || (objectId.empty() && objectName.empty()) || (action == "5" && labelId.empty()))) {
    qvp_fuzz::brokenPromise("an object queued without an action, a file or its label");
  }
  const int code = static_cast<int>(objectId.size() * 977) - static_cast<int>(objectName.size());
  const std::string result = qvp::sdrActionResult(code, labelId);
  const std::size_t joint = result.find("&&");
  if (joint == std::string::npos || joint == 0 || joint > 3 ||
      result.compare(joint + 2, std::string::npos, labelId) != 0) {
    qvp_fuzz::brokenPromise("a result that is not a short code, \"&&\" and the text");
  }
}

bool hasWildcard(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      fields.emplace_back();
    } else if (data[i] != 0) {
      fields.back() += static_cast<char>(data[i]);
    }
  }

  checkFileAction(fields);
  const std::string& order = fields.front();
  const char* name = qvp::sdrCommandLogName(order);
  bool named = false;
  for (const char* known : LOG_NAMES) named = named || std::strcmp(name, known) == 0;
  if (!named) qvp_fuzz::brokenPromise("an order text without one of the log names");
  for (const bool resuming : {false, true}) {
    bool known = false;
    const qvp::SdrCommand command = qvp::sdrCommandOf(order, resuming, known);
    const bool exact = order == "1" || order == "2" || order == "3" || order == "4";
    if (known != exact) qvp_fuzz::brokenPromise("a command known for a text that is not exactly 1 to 4");
    if (!known && command != qvp::SDR_COMMAND_RESUME) qvp_fuzz::brokenPromise("an unknown text does not resume");
    const bool stop = command == qvp::SDR_COMMAND_STOP || command == qvp::SDR_COMMAND_STOP_AND_CLEAR;
    if (stop != (order == "3" || order == "4")) qvp_fuzz::brokenPromise("a stop taken for a start, or back");
  }

  if (fields.size() < 2) return 0;
  const std::string path = fields.back();
  std::vector<std::pair<std::string, std::string>> locations;
  for (std::size_t i = 1; i + 1 < fields.size(); ++i) locations.emplace_back(fields[i], fields[i]);
  const bool kept = qvp::scanLocationsKeep(locations, path);
  bool anyShorter = false;
  bool prefixKeeps = false;
  for (const auto& location : locations) {
    const std::string& pattern = location.first;
    anyShorter = anyShorter || pattern.size() < path.size();
    if (pattern.size() < path.size() && !hasWildcard(pattern) && path.compare(0, pattern.size(), pattern) == 0) {
      prefixKeeps = true;
    }
  }
  if (kept && !anyShorter) qvp_fuzz::brokenPromise("a path kept by no pattern shorter than it");
  if (prefixKeeps && !kept) qvp_fuzz::brokenPromise("a path that a plain pattern starts is not kept");
  if (prefixKeeps && !qvp::scanLocationsKeep(locations, path + "/more")) {
    qvp_fuzz::brokenPromise("a longer path below a kept one is not kept");
  }
  return 0;
}

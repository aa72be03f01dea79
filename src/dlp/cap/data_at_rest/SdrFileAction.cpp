#include "src/dlp/cap/data_at_rest/SdrFileAction.h"

#include <cstdlib>
#include <cstring>

namespace qvp {

const char SDR_ACTION_ENCRYPT[] = "1";
const char SDR_ACTION_DECRYPT[] = "2";
const char SDR_ACTION_DELETE[] = "3";
const char SDR_ACTION_QUARANTINE[] = "4";
const char SDR_ACTION_LABEL[] = "5";
const char SDR_ACTION_ENCRYPT_ON_TARGET[] = "encryptOnTarget";
const char SDR_OTHER_NAME_REMAINS_TEXT[] = "done; another link still holds the content";

const char* sdrFileActionLogName(const std::string& text) {
  if (text.empty()) return "empty file action";
  const long number = std::strtol(text.c_str(), nullptr, 10);
  switch (number) {
    case 1:
      return "encryptFile";
    case 2:
      return "decryptFile";
    case 3:
      return "deleteFile";
    case 4:
      return "quarantineFile";
    default:
      return number > 4 ? "unknown file action" : "invalid file action";
  }
}

bool isCarriedOutSdrFileAction(const std::string& text) {
  return text == SDR_ACTION_ENCRYPT || text == SDR_ACTION_DECRYPT || text == SDR_ACTION_DELETE ||
         text == SDR_ACTION_QUARANTINE;
}

bool isQueuedSdrObject(const std::string& objectId, const std::string& action, const std::string& objectName,
                       const std::string& labelId) {
  if (objectId.empty() && objectName.empty()) return false;
  if (action.empty()) return false;
  return action != SDR_ACTION_LABEL || !labelId.empty();
}

std::string sdrActionResult(int code, const std::string& text) {
  // The code keeps its first three characters, as the server's field holds.
  return std::to_string(code).substr(0, 3) + "&&" + text;
}

std::string sdrActionErrnoResult(int error) { return sdrActionResult(error, std::strerror(error)); }

}  // namespace qvp

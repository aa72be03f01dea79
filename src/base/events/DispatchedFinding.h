#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/base/events/EventParameters.h"

namespace qvp {

class FileDescriptor;

// One finding on its way to the events log; every text is owned.
struct DispatchedFinding {
  int type = 0;
  std::string path;
  int64_t fileSize = 0;
  std::string threatName;
  std::string matchedText;
  std::string processName;
  std::string policyName;
  std::string ruleName;
  bool hideNotifications = false;
  bool noFileContent = false;
  unsigned long long objectId = 0;
  EventParameters parameters;
  // The file its scan read, for its shadow copy; null when the finding is not
  // shadowed from one. No file is opened by its path. A spilled finding loses it.
  std::shared_ptr<const FileDescriptor> file;
};

}  // namespace qvp

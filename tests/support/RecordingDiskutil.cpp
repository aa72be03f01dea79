#include "support/RecordingDiskutil.h"

#include <sstream>

#include "support/WaitUntil.h"

namespace qvp_test {

namespace {

// The answer for a disk is the file named after it, so any argument text stays
// data for the script.
const char SCRIPT[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$*\" >> \"$QVP_ROOT/diskutil.calls\"\n"
    "for last in \"$@\"; do :; done\n"
    "answer=\"$QVP_ROOT/diskutil.answers/${last##*/}\"\n"
    "if [ -f \"$answer\" ]; then cat \"$answer\"; exit 1; fi\n"
    "exit 0\n";

std::string shortName(const std::string& bsdName) {
  const size_t slash = bsdName.rfind('/');
  return slash == std::string::npos ? bsdName : bsdName.substr(slash + 1);
}

}  // namespace

RecordingDiskutil::RecordingDiskutil(const TempRoot& root) : root_(root) {
  root_.writeFile("/usr/sbin/diskutil", SCRIPT, 0755);
}

void RecordingDiskutil::failFor(const std::string& bsdName, const std::string& message) const {
  root_.writeFile("/diskutil.answers/" + shortName(bsdName), message + "\n");
}

std::vector<std::string> RecordingDiskutil::calls() const {
  std::vector<std::string> lines;
  std::istringstream text(root_.readFile("/diskutil.calls"));
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

bool RecordingDiskutil::waitForCalls(size_t count, int timeoutMs) const {
  return waitUntil([&] { return calls().size() >= count; }, timeoutMs);
}

}  // namespace qvp_test

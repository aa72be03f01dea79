#include "support/RecordingTool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/WaitUntil.h"

namespace qvp_test {

namespace {

const char CALLS_FILE[] = "/recorded-tools.calls";
const char ANSWERS_FOLDER[] = "/recorded-tools.answers/";

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The answer for a call is the file named after its last argument, so argument
// text stays data for the script.
std::string script(const std::string& toolPath) {
  return "#!/bin/sh\n"
         "printf '%s %s\\n' '" + toolPath + "' \"$*\" >> \"$QVP_ROOT" + CALLS_FILE + "\"\n"
         "for last in \"$@\"; do :; done\n"
         "answer=\"$QVP_ROOT" + ANSWERS_FOLDER + lastComponent(toolPath) + "/${last##*/}\"\n"
         "if [ -f \"$answer\" ]; then cat \"$answer\"; fi\n"
         "if [ -f \"$answer.status\" ]; then exit \"$(cat \"$answer.status\")\"; fi\n"
         "exit 0\n";
}

void eraseAll(std::string& text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

}  // namespace

RecordingTool::RecordingTool(const TempRoot& root, const std::string& toolPath) : root_(root), toolPath_(toolPath) {
  EXPECT_EQ(toolPath.find('\''), std::string::npos) << "the tool's path is quoted in its script";
  root_.writeFile(toolPath_, script(toolPath_), 0755);
}

void RecordingTool::answer(const std::string& lastArgument, const std::string& output, int exitCode) const {
  const std::string answer = ANSWERS_FOLDER + lastComponent(toolPath_) + "/" + lastComponent(lastArgument);
  root_.writeFile(answer, output);
  root_.writeFile(answer + ".status", std::to_string(exitCode) + "\n");
}

std::vector<std::string> RecordingTool::calls() const {
  std::vector<std::string> mine;
  const std::string prefix = toolPath_ + " ";
  for (const std::string& call : allCalls(root_)) {
    if (call.compare(0, prefix.size(), prefix) == 0) mine.push_back(call.substr(prefix.size()));
  }
  return mine;
}

bool RecordingTool::waitForCalls(size_t count, int timeoutMs) const {
  return waitUntil([&] { return calls().size() >= count; }, timeoutMs);
}

std::vector<std::string> RecordingTool::allCalls(const TempRoot& root) {
  std::string text = root.exists(CALLS_FILE) ? root.readFile(CALLS_FILE) : std::string();
  eraseAll(text, root.dir());
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

}  // namespace qvp_test

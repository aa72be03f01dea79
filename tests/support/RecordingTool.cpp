#include "support/RecordingTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/WaitUntil.h"

namespace qvp_test {

namespace {

const char CALLS_FILE[] = "/recorded-tools.calls";
// The same calls, so that arguments keep their blanks and line breaks: the
// tool's path and every argument behind a unit separator (0x1F), each call
// ended by a record separator (0x1E) and a line feed.
const char ARGUMENTS_FILE[] = "/recorded-tools.arguments";
const char ARGUMENTS_SEPARATOR = '\037';
const char CALL_END[] = "\036\n";
const char ANSWERS_FOLDER[] = "/recorded-tools.answers/";
// Answers by leading arguments: NNNN.args (one argument a line), .out, .err
// (standard error, when given), .status.
const char LEADING_ANSWERS_SUFFIX[] = ".leading/";

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The answer for a call is the file named after its last argument, so argument
// text stays data for the script.
std::string script(const std::string& toolPath) {
  const std::string leading = std::string("$QVP_ROOT") + ANSWERS_FOLDER + lastComponent(toolPath) +
                              LEADING_ANSWERS_SUFFIX;
  return "#!/bin/sh\n"
         "printf '%s %s\\n' '" + toolPath + "' \"$*\" >> \"$QVP_ROOT" + CALLS_FILE + "\"\n"
         "separator=$(printf '\\037')\n"
         "line='" + toolPath + "'\n"
         "for argument in \"$@\"; do line=\"$line$separator$argument\"; done\n"
         "printf '%s\\036\\n' \"$line\" >> \"$QVP_ROOT" + ARGUMENTS_FILE + "\"\n"
         "best=''\n"
         "best_count=0\n"
         "for spec in \"" + leading + "\"*.args; do\n"
         "  [ -f \"$spec\" ] || continue\n"
         "  count=0\n"
         "  matched=1\n"
         "  while IFS= read -r expected; do\n"
         "    count=$((count + 1))\n"
         "    if [ \"$count\" -gt $# ]; then matched=0; break; fi\n"
         "    eval \"actual=\\${$count}\"\n"
         "    if [ \"$actual\" != \"$expected\" ]; then matched=0; break; fi\n"
         "  done < \"$spec\"\n"
         "  if [ \"$matched\" = 1 ] && [ \"$count\" -ge \"$best_count\" ]; then\n"
         "    best=\"${spec%.args}\"\n"
         "    best_count=$count\n"
         "  fi\n"
         "done\n"
         "if [ -n \"$best\" ]; then\n"
         "  cat \"$best.out\"\n"
         "  if [ -f \"$best.err\" ]; then cat \"$best.err\" >&2; fi\n"
         "  exit \"$(cat \"$best.status\")\"\n"
         "fi\n"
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

void RecordingTool::answerLeading(const std::vector<std::string>& leadingArguments, const std::string& output,
                                  int exitCode, const std::string& errorOutput) const {
  char number[16];
  snprintf(number, sizeof(number), "%04u", leadingAnswers_++);
  const std::string answer = ANSWERS_FOLDER + lastComponent(toolPath_) + LEADING_ANSWERS_SUFFIX + number;
  std::string arguments;
  for (const std::string& argument : leadingArguments) {
    EXPECT_EQ(argument.find('\n'), std::string::npos) << "a leading argument is one line of its answer";
    arguments += argument + "\n";
  }
  root_.writeFile(answer + ".out", output);
  if (!errorOutput.empty()) root_.writeFile(answer + ".err", errorOutput);
  root_.writeFile(answer + ".status", std::to_string(exitCode) + "\n");
  // Written last: the script looks for answers by this file.
  root_.writeFile(answer + ".args", arguments);
}

std::vector<std::vector<std::string>> RecordingTool::callArguments() const {
  std::string text = root_.exists(ARGUMENTS_FILE) ? root_.readFile(ARGUMENTS_FILE) : std::string();
  eraseAll(text, root_.dir());
  std::vector<std::vector<std::string>> mine;
  for (size_t callStart = 0; callStart < text.size();) {
    size_t callEnd = text.find(CALL_END, callStart);
    if (callEnd == std::string::npos) callEnd = text.size();
    const std::string line = text.substr(callStart, callEnd - callStart);
    callStart = callEnd + sizeof(CALL_END) - 1;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t end = line.find(ARGUMENTS_SEPARATOR, start);
      fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (fields.front() != toolPath_) continue;
    fields.erase(fields.begin());
    mine.push_back(fields);
  }
  return mine;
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

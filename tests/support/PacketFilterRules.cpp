#include "support/PacketFilterRules.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace qvp_test {

namespace {

std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  std::string word;
  while (stream >> word) words.push_back(word);
  return words;
}

// The rule lines with their macros (name="value") put in, and list braces and
// commas as words of their own.
std::vector<std::vector<std::string>> ruleLines(const std::string& rules) {
  std::map<std::string, std::string> macros;
  std::vector<std::vector<std::string>> lines;
  std::istringstream stream(rules);
  std::string line;
  while (std::getline(stream, line)) {
    const size_t equals = line.find("=\"");
    if (equals != std::string::npos && line.back() == '"' && line.find(' ') > equals) {
      macros[line.substr(0, equals)] = line.substr(equals + 2, line.size() - equals - 3);
      continue;
    }
    for (size_t dollar = line.find('$'); dollar != std::string::npos; dollar = line.find('$', dollar)) {
      size_t end = dollar + 1;
      while (end < line.size() && (isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
      const std::string value = macros[line.substr(dollar + 1, end - dollar - 1)];
      line.replace(dollar, end - dollar, value);
      dollar += value.size();
    }
    std::string spaced;
    for (const char c : line) {
      if (c == '{' || c == '}' || c == ',') {
        spaced += std::string(" ") + c + " ";
      } else {
        spaced += c;
      }
    }
    const std::vector<std::string> words = wordsOf(spaced);
    if (!words.empty() && words[0][0] != '#') lines.push_back(words);
  }
  return lines;
}

// The word after `key` in `words`; empty when there is none.
std::string after(const std::vector<std::string>& words, const std::string& key, size_t from = 0) {
  const auto at = std::find(words.begin() + static_cast<long>(from), words.end(), key);
  return at == words.end() || at + 1 == words.end() ? std::string() : *(at + 1);
}

// The ports a filter rule's "port" names (one, or a braced list); empty for any.
std::vector<uint16_t> portsOf(const std::vector<std::string>& words) {
  std::vector<uint16_t> ports;
  const auto at = std::find(words.begin(), words.end(), "port");
  if (at == words.end() || at + 1 == words.end()) return ports;
  if (*(at + 1) != "{") return {static_cast<uint16_t>(atoi((at + 1)->c_str()))};
  for (auto word = at + 2; word != words.end() && *word != "}"; ++word) {
    if (*word != ",") ports.push_back(static_cast<uint16_t>(atoi(word->c_str())));
  }
  return ports;
}

uid_t uidOf(const std::string& user) { return user == "root" ? 0 : static_cast<uid_t>(atol(user.c_str())); }

}  // namespace

std::vector<uint16_t> redirectedPorts(const std::string& rules) {
  std::vector<uint16_t> ports;
  for (const std::vector<std::string>& words : ruleLines(rules)) {
    if (words[0] != "rdr") continue;
    const auto arrow = std::find(words.begin(), words.end(), "->");
    const std::string port = after(words, "port", static_cast<size_t>(arrow - words.begin()));
    if (port.empty()) continue;
    const uint16_t number = static_cast<uint16_t>(atoi(port.c_str()));
    if (std::find(ports.begin(), ports.end(), number) == ports.end()) ports.push_back(number);
  }
  return ports;
}

bool redirectedTrafficReaches(const std::string& rules, uint16_t port, uid_t uid) {
  const std::vector<std::vector<std::string>> lines = ruleLines(rules);
  bool redirected = false;
  std::vector<std::string> tags;
  for (const std::vector<std::string>& words : lines) {
    if (words[0] != "rdr") continue;
    const auto arrow = std::find(words.begin(), words.end(), "->");
    if (atoi(after(words, "port", static_cast<size_t>(arrow - words.begin())).c_str()) != port) continue;
    redirected = true;
    if (words.size() > 1 && words[1] == "pass") return true;
    tags.push_back(after(words, "tag"));
  }
  if (!redirected) return false;
  for (const std::string& tag : tags) {
    bool decided = false;
    for (const std::vector<std::string>& words : lines) {
      if ((words[0] != "pass" && words[0] != "block") || std::find(words.begin(), words.end(), "in") == words.end() ||
          std::find(words.begin(), words.end(), "quick") == words.end()) {
        continue;
      }
      const std::string tagged = after(words, "tagged");
      if (!tagged.empty() && tagged != tag) continue;
      const std::vector<uint16_t> ports = portsOf(words);
      if (!ports.empty() && std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
      const std::string user = after(words, "user");
      if (!user.empty() && uidOf(user) != uid) continue;
      if (words[0] == "pass") return true;
      decided = true;
      break;
    }
    if (!decided) return true;
  }
  return false;
}

}  // namespace qvp_test

// The readers of a device's settings files: the input is the Settings.ini (and
// metadata, and property list) on a device's volume. The readers may only give
// back text that stands in the file; a written setting reads back, every line
// that does not name it stays, in order, and every other setting keeps its
// value.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/util/SettingsFiles.h"

namespace {

const char SETTINGS_FILE[] = "/Volumes/FUZZ/.Tovmira Settings/Settings.ini";
const char WRITTEN_SECTION[] = "Fuzz Section";
const char WRITTEN_KEY[] = "fuzz_key";
const char WRITTEN_VALUE[] = "written value";
// What the readers are given as the default, so that "absent" shows.
const char DEFAULT_VALUE[] = "\x01" "absent";
// Names tried per input, so that a long input does not make one run slow.
const size_t MAX_NAMES = 8;

// The lines of a text as the settings files split them: at each '\n', a last
// line without one counting too.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Section names and setting names the input could hold: bracketed lines and
// what comes before a '=', trimmed (the readers decide what they are). Names
// are asked as C text, so one holding a NUL cannot be asked.
void collectNames(const std::vector<std::string>& lines, std::set<std::string>& sections,
                  std::set<std::string>& keys) {
  sections.insert("");
  for (const std::string& line : lines) {
    const std::string text = qvp_fuzz::trimmed(line);
    if (text.find('\0') != std::string::npos) continue;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']' && sections.size() < MAX_NAMES) {
      sections.insert(text.substr(1, text.size() - 2));
    }
    const size_t equals = text.find('=');
    if (equals != std::string::npos && keys.size() < MAX_NAMES) keys.insert(text.substr(0, equals));
  }
}

bool standsIn(const std::string& input, const std::string& text) { return input.find(text) != std::string::npos; }

// True when `lines` holds every line of `kept` in order.
bool holdsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& kept) {
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < kept.size() && line == kept[next]) ++next;
  }
  return next == kept.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qvp_fuzz::rootedPath(SETTINGS_FILE);
  const std::string input(reinterpret_cast<const char*>(data), size);
  FUZZ_REQUIRE(qvp_fuzz::writeFileAt(path, input));
  const std::vector<std::string> lines = linesOf(input);
  std::set<std::string> sections;
  std::set<std::string> keys;
  collectNames(lines, sections, keys);

  // Every value read stands in the file as it is.
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> values;
  for (const std::string& section : sections) {
    for (const std::string& key : keys) {
      std::string value;
      qvp::getPrivateProfileString(section.c_str(), key.c_str(), DEFAULT_VALUE, value, path);
      FUZZ_REQUIRE(value == DEFAULT_VALUE || standsIn(input, key + "=" + value));
      if (key != WRITTEN_KEY) values.push_back({{section, key}, value});
    }
  }
  for (const std::string& key : keys) {
    std::string value;
    if (qvp::findSettingInFile(key + "=", value, path)) {
      FUZZ_REQUIRE(!value.empty() && standsIn(input, key + "=" + value));
    } else {
      FUZZ_REQUIRE(value.empty());
    }
    std::string plistValue = DEFAULT_VALUE;
    if (qvp::findSettingInPlistFile(key, path, plistValue)) {
      FUZZ_REQUIRE(standsIn(input, ">" + plistValue + "<"));
      FUZZ_REQUIRE(plistValue.find('\n') == std::string::npos);
    } else {
      FUZZ_REQUIRE(plistValue == DEFAULT_VALUE);
    }
  }

  // A written setting reads back; no other line goes or moves, and no other
  // setting changes.
  qvp::writePrivateProfileString(WRITTEN_SECTION, WRITTEN_KEY, WRITTEN_VALUE, path);
  std::string value;
  qvp::getPrivateProfileString(WRITTEN_SECTION, WRITTEN_KEY, DEFAULT_VALUE, value, path);
  FUZZ_REQUIRE(value == WRITTEN_VALUE);
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.find(WRITTEN_KEY) == std::string::npos) kept.push_back(line);
  }
  const std::vector<std::string> written = linesOf(qvp_fuzz::readFileAt(path));
  FUZZ_REQUIRE(holdsInOrder(written, kept));
  // Replaced in place, inserted as one line, or appended as a new section
  // after an empty line pair.
  FUZZ_REQUIRE(written.size() == lines.size() || written.size() == lines.size() + 1 ||
               written.size() == lines.size() + 4);
  for (const auto& entry : values) {
    std::string again;
    qvp::getPrivateProfileString(entry.first.first.c_str(), entry.first.second.c_str(), DEFAULT_VALUE, again, path);
    FUZZ_REQUIRE(again == entry.second);
  }
  return 0;
}

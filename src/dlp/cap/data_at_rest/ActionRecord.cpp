#include "src/dlp/cap/data_at_rest/ActionRecord.h"

#include <utility>
#include <vector>

namespace qvp {

namespace {

const char FIELD_SEPARATOR = ';';
const char VALUE_SEPARATOR = '=';

std::vector<std::pair<std::string, std::string>> fieldsOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(FIELD_SEPARATOR, start);
    if (end == std::string::npos) end = text.size();
    const std::string field = text.substr(start, end - start);
    const size_t equals = field.find(VALUE_SEPARATOR);
    if (equals != std::string::npos) fields.emplace_back(field.substr(0, equals), field.substr(equals + 1));
    start = end + 1;
  }
  return fields;
}

}  // namespace

std::string ActionRecord::field(const std::string& key) const {
  for (const auto& entry : fieldsOf(text)) {
    if (entry.first == key) return entry.second;
  }
  return std::string();
}

void ActionRecord::setField(const std::string& key, const std::string& value) {
  std::string updated;
  bool placed = false;
  for (const auto& entry : fieldsOf(text)) {
    std::string entryValue = entry.second;
    if (entry.first == key) {
      placed = true;
      entryValue = value;
    }
    if (entryValue.empty()) continue;
    if (!updated.empty()) updated += FIELD_SEPARATOR;
    updated += entry.first + VALUE_SEPARATOR + entryValue;
  }
  if (!placed && !value.empty()) {
    if (!updated.empty()) updated += FIELD_SEPARATOR;
    updated += key + VALUE_SEPARATOR + value;
  }
  text = updated;
  if (save) save(text);
}

void ActionRecord::reset(const std::string& key, const std::string& value) {
  text.clear();
  setField(key, value);
}

}  // namespace qvp

#pragma once

#include <functional>
#include <string>

namespace qvp {

// What one file action keeps from one run to the next, beside the action (in
// its row's parameters): fields "key=value" separated by ';', in the order
// they were first set. A run cut short by a stop or a kill leaves the record
// of how far it came, so that the next run finishes that work and takes no
// other file or copy for its own. Keys and values hold neither ';' nor '='.
struct ActionRecord {
  // What was saved last (empty at the first run).
  std::string text;
  // Stores a new text with the action; none: kept in memory only.
  std::function<void(const std::string& text)> save;

  // The value of `key`; empty when it is not set.
  std::string field(const std::string& key) const;
  // Sets `key` to `value` (an empty value removes it), keeping the other
  // fields, and saves the text.
  void setField(const std::string& key, const std::string& value);
  // Makes `key` the only field, and saves the text.
  void reset(const std::string& key, const std::string& value);
};

}  // namespace qvp

#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/SoapMapReader.h"
#include "src/dlp/cap/TransferChannels.h"

namespace cf {

class AppList;
class ScannerPolicy;

namespace se_util {

// Calls `accumulator` with the string of every entry of the list `list`, read
// through `reader` (an empty entry gives ""); a null list gives no call. A list
// that does not read whole gives no call either, and `reader` names it after
// `what`.
template <typename Accumulator>
Accumulator& parseStringArray(soap_map::Reader& reader, soap_map::Value list, const std::string& what,
                              Accumulator& accumulator) {
  for (const std::string& entry : reader.strings(list, what)) accumulator(entry);
  return accumulator;
}

// True when `text` is a decimal number as the console writes one: digits after
// an optional sign, with blanks around them at most.
bool isDecimalNumber(const std::string& text);

}  // namespace se_util

namespace detail {

// Every accumulator below receives one list entry per call and ignores an empty
// one. Lower-casing is per byte and changes only A to Z, so UTF-8 sequences pass.

// Folder paths compare lower-cased with '/' separators, whichever form the
// console wrote.
struct PathsListAccumulator {
  std::vector<std::string>& target;
  void operator()(const std::string& entry) const;
};

struct LowercaseStringsAccumulator {
  std::vector<std::string>& target;
  void operator()(const std::string& entry) const;
};

struct StringsAccumulator {
  std::vector<std::string>& target;
  void operator()(const std::string& entry) const;
};

// (lower-cased pattern to match file paths against, the folder to walk in its own
// case), both with '/' separators.
struct SdrScanLocationsAccumulator {
  std::vector<std::pair<std::string, std::string>>& target;
  void operator()(const std::string& entry) const;
};

// "name|md5" gives (name, md5), split at the first '|'; an entry without one
// adds nothing.
struct WhiteListedFilesAccumulator {
  std::vector<std::pair<std::string, std::string>>& target;
  void operator()(const std::string& entry) const;
};

// "expression |&&| name" gives (expression, name); an entry without the
// separator is an expression without a name. Expressions that do not compile
// are dropped.
struct RegexListAccumulator {
  std::vector<std::pair<std::string, std::string>>& target;
  void operator()(const std::string& entry) const;
};

// Joins the entries into one text, each followed by `separator`.
struct TextAccumulator {
  std::string& target;
  char separator;
  void operator()(const std::string& entry) const;
};

// Controls each named application on the file-transfer channel for `policy`.
struct AppListAccumulator {
  AppList& appList;
  std::shared_ptr<const ScannerPolicy> policy;
  void operator()(const std::string& entry) const;
};

// Records each application entry (a map with "code" and "channel", read through
// `reader` and named `what` in its damage) of a policy in the application list,
// and gathers the union of the valid channels seen. A channel that is no number
// is damage; an entry without a name is left out and counted.
struct ParseAppChannelListClosure {
  AppList& appList;
  std::shared_ptr<const ScannerPolicy> policy;
  TransferChannels channels = 0;
  // Entries without an application name, left out.
  std::size_t unnamed = 0;
  void operator()(soap_map::Reader& reader, soap_map::Value entry, const std::string& what);
};

}  // namespace detail
}  // namespace cf

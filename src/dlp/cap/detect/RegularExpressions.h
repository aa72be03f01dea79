#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/ScannerPolicy.h"

namespace cf {

class RegexStartFilters;
class ScanContext;

namespace pcre_cpp {
class RegexHolder;
}  // namespace pcre_cpp

// One named expression of the registry: the policies that carry it, in the order
// they were added, and the expression, compiled when the entry is made and used
// by every search until the registry is emptied.
struct RegexEntry {
  PolicySet policies;
  std::shared_ptr<const pcre_cpp::RegexHolder> regex;
};

// The named regular expressions of the loaded policies: one entry per expression
// and name, holding every policy that carries it, so that an expression shared by
// several policies is searched once and each match reported once for all of them.
// The names "IPv4", "IPv6" and "URL" give a match its own threat type; any other
// name, or none, makes it a custom expression. Any number of scans search at once,
// sharing the compiled expressions; filling and emptying wait for running searches.
class RegularExpressions {
 public:
  // Expression text and name, ordered byte by byte, the expression first.
  using Key = std::pair<std::string, std::string>;
  using Entries = std::map<Key, RegexEntry>;
  using Entry = Entries::value_type;
  // (expression, name) pairs as one policy gives them.
  using ExpressionList = std::vector<Key>;

  RegularExpressions() = default;

  // Adds `policy` to the entry of each pair, creating and compiling the entry when
  // needed; a policy is held once per entry. An expression that does not compile
  // is logged now and at each search, and searches nothing.
  void setRegExpContainer(const ExpressionList& expressions, const std::shared_ptr<const ScannerPolicy>& policy);
  // Removes every entry with its compiled expression, before policies are loaded
  // again.
  void resetRegExpContainer();
  // The number of entries.
  std::size_t size() const;

  // Runs every entry, in order, over the `length` bytes at `buffer` and reports
  // each match that is UTF-8 text to the scan's policies that carry the entry and
  // do not ignore regular expressions. True when a report blocked; the search also
  // ends, false, when the scan is asked to stop. The entries' start filters find
  // first where a match of each may begin (RegexStartFilters): an entry is
  // searched only from there, and not at all where there is no such place.
  bool regExpSearch(const char* buffer, unsigned long length, ScanContext& context) const;

 private:
  // The compiled form of `expression`: that of an entry under another name when
  // there is one, else compiled now. Called under the exclusive lock.
  std::shared_ptr<const pcre_cpp::RegexHolder> compiledExpression(const std::string& expression) const;

  // The start filters of all entries in their order, made by the first search
  // after a change.
  std::shared_ptr<const RegexStartFilters> startFilters() const;

  mutable boost::shared_mutex lock_;
  Entries expressions_;
  mutable std::mutex startFiltersLock_;
  mutable std::shared_ptr<const RegexStartFilters> startFilters_;
};

// How the search of one entry ended.
enum class RegexRunResult { SEARCHED, BLOCKED, STOPPED };

// Searches the text with one entry and reports its matches to `context`'s
// policies that carry it; an entry none of whose policies applies is not run.
RegexRunResult runRegex(const RegularExpressions::Entry& entry, const char* text, unsigned long length,
                        ScanContext& context, unsigned long firstPlace = 0);

}  // namespace cf

#include "src/dlp/cap/detect/RegularExpressions.h"

#include <algorithm>
#include <mutex>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/FindingMask.h"
#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/detect/RegexStartFilters.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

// Built-in names are compared exactly: "url" is a custom expression.
ThreatType threatTypeOfName(const std::string& name) {
  if (name == "IPv4") return THREAT_REGEX_IPV4;
  if (name == "IPv6") return THREAT_REGEX_IPV6;
  if (name == "URL") return THREAT_REGEX_URL;
  return THREAT_REGULAR_EXPRESSION;
}

// What one entry's search shares with its match callback.
struct EntrySearch {
  ScanContext& context;
  const PolicyActionList& policies;
  ThreatType type;
  const std::string& name;
  RegexRunResult result;
};

RegexAction reportMatch(const char* textStart, const char* textEnd, const char* matchStart,
                        unsigned long matchLength, void* userData) {
  auto& search = *static_cast<EntrySearch*>(userData);
  if (!qvp::str::isUTF8(matchStart, matchLength)) {
    const std::string shown = maskedFinding(matchStart, matchLength);
    QLOG_WARN("Discarding regex match: %.*s, reason: invalid UTF-8 sequence", static_cast<int>(shown.size()),
              shown.data());
    return REGEX_ACTION_CONTINUE;
  }
  const ThreatLocation location{reinterpret_cast<const unsigned char*>(textStart),
                                reinterpret_cast<const unsigned char*>(textEnd),
                                reinterpret_cast<const unsigned char*>(matchStart),
                                0,
                                -1,
                                -1,
                                -1};
  if (threatDetected(search.context, "regular-expression", matchStart, matchLength, search.policies, search.type,
                     location, search.name.c_str()) == 1) {
    search.result = RegexRunResult::BLOCKED;
    return REGEX_ACTION_STOP;
  }
  if (search.context.stopRequested) {
    search.result = RegexRunResult::STOPPED;
    return REGEX_ACTION_STOP;
  }
  return REGEX_ACTION_CONTINUE;
}

}  // namespace

void RegularExpressions::setRegExpContainer(const ExpressionList& expressions,
                                            const std::shared_ptr<const ScannerPolicy>& policy) {
  std::unique_lock<boost::shared_mutex> lock(lock_);
  for (const Key& expression : expressions) {
    RegexEntry& entry = expressions_[expression];
    if (!entry.regex) entry.regex = compiledExpression(expression.first);
    PolicySet& carriers = entry.policies;
    if (std::find(carriers.begin(), carriers.end(), policy) == carriers.end()) carriers.push_back(policy);
  }
  std::lock_guard<std::mutex> filters(startFiltersLock_);
  startFilters_.reset();
  QLOG_DEBUG("Regular expressions list contains %u items.", static_cast<unsigned>(expressions_.size()));
}

std::shared_ptr<const pcre_cpp::RegexHolder> RegularExpressions::compiledExpression(
    const std::string& expression) const {
  // Entries are ordered by expression first, so those of the same expression under
  // other names follow one another from the empty name on.
  for (auto it = expressions_.lower_bound(Key(expression, std::string()));
       it != expressions_.end() && it->first.first == expression; ++it) {
    if (it->second.regex) return it->second.regex;
  }
  return std::make_shared<const pcre_cpp::RegexHolder>(expression, REGEX_SEARCH_OPTIONS, true);
}

void RegularExpressions::resetRegExpContainer() {
  std::unique_lock<boost::shared_mutex> lock(lock_);
  expressions_.clear();
  std::lock_guard<std::mutex> filters(startFiltersLock_);
  startFilters_.reset();
}

std::size_t RegularExpressions::size() const {
  boost::shared_lock<boost::shared_mutex> lock(lock_);
  return expressions_.size();
}

std::shared_ptr<const RegexStartFilters> RegularExpressions::startFilters() const {
  std::lock_guard<std::mutex> filters(startFiltersLock_);
  if (startFilters_ == nullptr) {
    std::vector<const RegexStartFilter*> each;
    each.reserve(expressions_.size());
    for (const Entry& entry : expressions_) each.push_back(entry.second.regex->startFilter());
    startFilters_ = std::make_shared<const RegexStartFilters>(each);
  }
  return startFilters_;
}

bool RegularExpressions::regExpSearch(const char* buffer, unsigned long length, ScanContext& context) const {
  boost::shared_lock<boost::shared_mutex> lock(lock_);
  if (expressions_.empty()) return false;
  const std::vector<std::size_t> firstPlaces =
      startFilters()->firstPlaces(reinterpret_cast<const unsigned char*>(buffer), length);
  std::size_t index = 0;
  for (const Entry& entry : expressions_) {
    const std::size_t firstPlace = firstPlaces[index++];
    // Its filter passes nowhere: no match of the entry can begin in the buffer.
    if (firstPlace >= length && entry.second.regex->startFilter() != nullptr) continue;
    switch (runRegex(entry, buffer, length, context, firstPlace)) {
      case RegexRunResult::BLOCKED:
        return true;
      case RegexRunResult::STOPPED:
        return false;
      case RegexRunResult::SEARCHED:
        break;
    }
  }
  return false;
}

RegexRunResult runRegex(const RegularExpressions::Entry& entry, const char* text, unsigned long length,
                        ScanContext& context, unsigned long firstPlace) {
  PolicyActionList applicable;
  active_policy_for_threat(context.policies, entry.second.policies, applicable,
                           policy::SkipperByIgnoredProp(&ScannerPolicy::getScanRegExp));
  if (applicable.empty()) return RegexRunResult::SEARCHED;

  const std::string& name = entry.first.second;
  EntrySearch search{context, applicable, threatTypeOfName(name), name, RegexRunResult::SEARCHED};
  doRegexSearch(*entry.second.regex, text, text + length, reportMatch, &search, firstPlace);
  return search.result;
}

}  // namespace cf

#include "src/dlp/cap/contextual_scan/Rules.h"

#include <cstddef>
#include <cstring>

#include "src/dlp/cap/FindingMask.h"
#include "src/dlp/cap/detect/RegexHolder.h"
#include "src/dlp/cap/SearchContext.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/contextual_scan/ContextInfo.h"
#include "src/dlp/cap/contextual_scan/LeadingInteger.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace contextual {

namespace {

const char MIN_SIZE_PREFIX[] = "minsize:";
const char MAX_SIZE_PREFIX[] = "maxsize:";
constexpr std::size_t SIZE_PREFIX_LENGTH = sizeof(MIN_SIZE_PREFIX) - 1;

// The search of one regex rule: where its accepted hit goes.
struct RegexSearch {
  const std::string* ruleId;
  MatchInfo* matchInfo;
  bool found;
};

// Hits reach the log masked, like every finding; `items` keeps them whole for the
// threat callback.
cf::RegexAction onRegexHit(const char* /*textStart*/, const char* /*textEnd*/, const char* matchStart,
                           unsigned long matchLength, void* userData) {
  RegexSearch& search = *static_cast<RegexSearch*>(userData);
  const std::string shown = cf::maskedFinding(matchStart, matchLength);
  if (!qvp::str::isUTF8(matchStart, matchLength)) {
    QLOG_WARN("Discarding regex match: %.*s, reason: invalid UTF-8 sequence", static_cast<int>(shown.size()),
              shown.c_str());
    return cf::REGEX_ACTION_CONTINUE;
  }
  QLOG_DEBUG("Matched regular expression: %.*s", static_cast<int>(shown.size()), shown.c_str());
  search.matchInfo->items.emplace_back(std::string(matchStart, matchLength), *search.ruleId);
  search.found = true;
  return cf::REGEX_ACTION_STOP;
}

}  // namespace

Rule::Rule(std::string id) : id_(std::move(id)) {}

Rule::~Rule() = default;

bool Rule::validateRule(const ContextInfo& /*context*/, MatchInfo& /*matchInfo*/) const { return false; }

KeywordRule::KeywordRule(std::string id) : Rule(std::move(id)) {}

void KeywordRule::addTermRuleItem(std::string term, std::string ruleId) {
  terms_.emplace_back(std::move(term), std::move(ruleId));
}

bool KeywordRule::validateRule(const ContextInfo& context, MatchInfo& matchInfo) const {
  for (const Term& term : terms_) {
    if (context.text.find(term.first) == std::string::npos) continue;
    QLOG_DEBUG("Matched keyword: %s", term.first.c_str());
    matchInfo.items.push_back(term);
    return true;
  }
  return false;
}

FileTypeRule::FileTypeRule(std::string id) : KeywordRule(std::move(id)) {}

bool FileTypeRule::validateRule(const ContextInfo& context, MatchInfo& matchInfo) const {
  for (const Term& term : terms()) {
    if (term.first != context.mimeType) continue;
    QLOG_DEBUG("Matched keyword: %s", term.first.c_str());
    matchInfo.items.push_back(term);
    return true;
  }
  return false;
}

FileSizeRule::FileSizeRule(std::string id) : KeywordRule(std::move(id)) {}

bool FileSizeRule::validateRule(const ContextInfo& context, MatchInfo& /*matchInfo*/) const {
  if (context.fileSize < minSize_ || context.fileSize > maxSize_) return false;
  QLOG_DEBUG("Matched file size: '%llu' ", static_cast<unsigned long long>(context.fileSize));
  return true;
}

void FileSizeRule::addFilesizeRuleItem(const std::string& item) {
  // A bare prefix carries no number and leaves the bound as it was.
  if (item.size() <= SIZE_PREFIX_LENGTH) return;
  const std::int64_t value = leadingInteger(item.c_str() + SIZE_PREFIX_LENGTH);
  if (item.compare(0, SIZE_PREFIX_LENGTH, MIN_SIZE_PREFIX) == 0) {
    minSize_ = value;
  } else if (item.compare(0, SIZE_PREFIX_LENGTH, MAX_SIZE_PREFIX) == 0) {
    maxSize_ = value;
  }
}

FunctionRule::FunctionRule(std::string id, std::string name) : Rule(std::move(id)), name_(std::move(name)) {}

void FunctionRule::addFctRuleParam(std::string text, std::string name) {
  params_.emplace_back(std::move(text), std::move(name));
}

bool FunctionRule::validateRule(const ContextInfo& context, MatchInfo& matchInfo) const {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(context.text.data());
  const cf::ThreatLocation hit = cf::searchContextThreat(name_, text, context.text.size());
  if (hit.bufferStart == nullptr || hit.bufferEnd == nullptr || hit.matchStart == nullptr) return false;
  // The hit text stops at the end of the window and at a NUL byte, whatever
  // length the detector measured.
  const char* start = reinterpret_cast<const char*>(hit.matchStart);
  const std::size_t offset = static_cast<std::size_t>(start - context.text.data());
  const std::size_t available = offset < context.text.size() ? context.text.size() - offset : 0;
  const std::size_t wanted = hit.matchLength < available ? static_cast<std::size_t>(hit.matchLength) : available;
  const void* nul = std::memchr(start, '\0', wanted);
  const std::size_t length = nul == nullptr ? wanted : static_cast<std::size_t>(static_cast<const char*>(nul) - start);
  matchInfo.items.emplace_back(std::string(start, length), name_);
  return true;
}

RegexRule::RegexRule(std::string id, std::string regex)
    : Rule(std::move(id)),
      regex_(std::move(regex)),
      compiled_(std::make_unique<const cf::pcre_cpp::RegexHolder>(regex_, cf::REGEX_SEARCH_OPTIONS, true)) {}

RegexRule::~RegexRule() = default;

bool RegexRule::validateRule(const ContextInfo& context, MatchInfo& matchInfo) const {
  RegexSearch search{&getId(), &matchInfo, false};
  const char* text = context.text.data();
  cf::doRegexSearch(*compiled_, text, text + context.text.size(), onRegexHit, &search);
  return search.found;
}

}  // namespace contextual

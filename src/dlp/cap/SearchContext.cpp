#include "src/dlp/cap/SearchContext.h"

#include <cstring>
#include <mutex>
#include <sstream>

#include "src/dlp/cap/ScanContext.h"

namespace cf {

SearchContext& SearchContext::Instance() {
  // Built once, whichever thread comes first; a failed build is tried again at
  // the next use, and the object is destroyed at process exit.
  static SearchContext instance;
  return instance;
}

SearchContext::SearchContext() : policy_(std::make_shared<ScannerPolicy>("context")) {
  std::unique_lock<boost::shared_mutex> lock(mutex_);
  // Every detector on, so that the keyword list takes the built-in tables of all
  // of them; each validator later switches on only the one it asks.
  policy_->reset(CONFIG_ACTION_BLOCK);
  policy_->setScanCc(ScannerPolicy::CC_ALL);
  std::istringstream noWords{std::string()};
  wordList_.load(noWords, policy_, WORD_CATEGORY_WORD_LIST, "");
  wordList_.buildIndex();
  policies_.push_back(policy_);
  addEntities();
}

SearchContext::~SearchContext() = default;

const SearchEntity* SearchContext::entity(const std::string& entityName) const {
  const auto row = entities_.find(entityName);
  return row == entities_.end() ? nullptr : &row->second;
}

std::size_t SearchContext::entityCount() const { return entities_.size(); }

bool SearchContext::searchKeywords(const unsigned char* text, unsigned long length, COUNTRY_CODE country,
                                   Validator validator, unsigned long& position, unsigned long& matchLength,
                                   SEARCH_METHOD method) {
  return walkSearchText(
      text, length, method,
      [&](const unsigned char* candidate, unsigned long remaining, unsigned long& scratch) {
        return (this->*validator)(candidate, remaining, country, scratch);
      },
      position, matchLength);
}

unsigned long SearchContext::keywordCheck(const unsigned char* text, unsigned long length,
                                          void (ScannerPolicy::*setter)(ConfigActionType), ThreatType expectedType,
                                          unsigned long& position) {
  ((*policy_).*setter)(CONFIG_ACTION_BLOCK);
  SearchResult result;
  result.expectedType = expectedType;
  const LowerCasedText lowered = wordList_.lowerCase(reinterpret_cast<const char*>(text), length);
  {
    ScanContext context("", policies_, nullptr, FILE_OPERATION_TRANSFER, searchCallback, &result, nullptr, ProcessInfo(""),
                        nullptr, nullptr);
    wordList_.searchLowerCased(lowered, context);
  }
  if (!result.found) return 0;
  // The finding lies in the lower-cased copy; the caller reads it in its own text.
  const auto start = static_cast<std::size_t>(result.location.matchStart - result.location.bufferStart);
  const std::size_t sourceStart = lowered.sourceStart(start);
  position = static_cast<unsigned long>(sourceStart);
  return static_cast<unsigned long>(lowered.sourceEnd(start + result.length) - sourceStart);
}

bool searchCallback(ScanContext&, ThreatType type, const char*, const char* text, unsigned long length, const char*,
                    ActionType, const char*, void* userData, bool, unsigned long long, const ThreatLocation& location,
                    const contextual::MatchInfo&) {
  auto& result = *static_cast<SearchResult*>(userData);
  if (type != result.expectedType) return true;
  result.found = true;
  result.length = length;
  result.text.assign(text, length);
  result.location = location;
  return false;
}

ThreatLocation searchContextThreat(const std::string& entityName, const unsigned char* text, unsigned long length) {
  SearchContext& context = SearchContext::Instance();
  const SearchEntity* row = context.entity(entityName);
  if (row == nullptr) return NullThreatLocation;
  unsigned long position = 0;
  unsigned long matchLength = 0;
  if (!context.searchKeywords(text, length, row->country, row->validator, position, matchLength, row->method)) {
    return NullThreatLocation;
  }
  return ThreatLocation{text, text + length, text + position, matchLength, -1, -1, -1};
}

}  // namespace cf

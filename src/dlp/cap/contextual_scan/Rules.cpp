#include "src/dlp/cap/contextual_scan/Rules.h"

#include <cstddef>

#include "src/dlp/cap/contextual_scan/LeadingInteger.h"

namespace contextual {

namespace {

const char MIN_SIZE_PREFIX[] = "minsize:";
const char MAX_SIZE_PREFIX[] = "maxsize:";
constexpr std::size_t SIZE_PREFIX_LENGTH = sizeof(MIN_SIZE_PREFIX) - 1;

}  // namespace

Rule::Rule(std::string id) : id_(std::move(id)) {}

Rule::~Rule() = default;

KeywordRule::KeywordRule(std::string id) : Rule(std::move(id)) {}

void KeywordRule::addTermRuleItem(std::string term, std::string ruleId) {
  terms_.emplace_back(std::move(term), std::move(ruleId));
}

FileTypeRule::FileTypeRule(std::string id) : KeywordRule(std::move(id)) {}

FileSizeRule::FileSizeRule(std::string id) : KeywordRule(std::move(id)) {}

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

RegexRule::RegexRule(std::string id, std::string regex) : Rule(std::move(id)), regex_(std::move(regex)) {}

}  // namespace contextual

#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace contextual {

// A condition on the context of a detection (the text around it, the file's MIME
// type or size). Patterns of entities name rules by id; a rule is shared by every
// reference linked to it and lives as long as the last of them.
class Rule {
 public:
  explicit Rule(std::string id);
  virtual ~Rule();
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;

  // Empty when the document gave none.
  const std::string& getId() const { return id_; }

 private:
  std::string id_;
};

// Holds when one of its terms occurs in the context. Each term is kept
// lower-cased, with the id of the rule it reports as matched.
class KeywordRule : public Rule {
 public:
  // (lower-cased term, rule id)
  using Term = std::pair<std::string, std::string>;

  explicit KeywordRule(std::string id);

  void addTermRuleItem(std::string term, std::string ruleId);
  const std::vector<Term>& terms() const { return terms_; }

 private:
  std::vector<Term> terms_;
};

// Holds when one of its terms, each a lower-cased MIME type, is the file's type.
class FileTypeRule : public KeywordRule {
 public:
  explicit FileTypeRule(std::string id);
};

// Holds when the file's size in bytes lies within [minSize, maxSize]. Its
// inherited terms stay empty.
class FileSizeRule : public KeywordRule {
 public:
  static constexpr std::int64_t DEFAULT_MIN_SIZE = 0;
  static constexpr std::int64_t DEFAULT_MAX_SIZE = 2147483647;

  explicit FileSizeRule(std::string id);

  // `item` is lower-cased: "minsize:" or "maxsize:" followed by a decimal number
  // (leading blanks, optional sign; no digits gives 0) sets that bound, a later
  // item replacing an earlier one. Items shorter than 9 characters and items with
  // another prefix are ignored.
  void addFilesizeRuleItem(const std::string& item);

  std::int64_t minSize() const { return minSize_; }
  std::int64_t maxSize() const { return maxSize_; }

 private:
  std::int64_t minSize_ = DEFAULT_MIN_SIZE;
  std::int64_t maxSize_ = DEFAULT_MAX_SIZE;
};

// Holds when a built-in detector, named by an entity name of the search context
// (such as "SSN/USA"), finds its data in the context. The parameters are kept as
// the document gives them; no detector reads them.
class FunctionRule : public Rule {
 public:
  // (parameter text, function name)
  using Parameter = std::pair<std::string, std::string>;

  FunctionRule(std::string id, std::string name);

  void addFctRuleParam(std::string text, std::string name);
  const std::string& name() const { return name_; }
  const std::vector<Parameter>& params() const { return params_; }

 private:
  std::string name_;
  std::vector<Parameter> params_;
};

// Holds when a PCRE expression finds a hit in the context.
class RegexRule : public Rule {
 public:
  RegexRule(std::string id, std::string regex);

  const std::string& regex() const { return regex_; }

 private:
  std::string regex_;
};

}  // namespace contextual

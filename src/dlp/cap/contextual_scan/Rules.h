#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cf {
namespace pcre_cpp {
class RegexHolder;
}  // namespace pcre_cpp
}  // namespace cf

namespace contextual {

struct ContextInfo;
struct MatchInfo;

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

  // Whether the rule holds for `context`; a rule that holds appends what it
  // matched to `matchInfo`. A rule of no known kind never holds.
  virtual bool validateRule(const ContextInfo& context, MatchInfo& matchInfo) const;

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

  // The first term found anywhere in the lower-cased text, also inside a longer
  // word; an empty term is found in every text.
  bool validateRule(const ContextInfo& context, MatchInfo& matchInfo) const override;

  void addTermRuleItem(std::string term, std::string ruleId);
  const std::vector<Term>& terms() const { return terms_; }

 private:
  std::vector<Term> terms_;
};

// Holds when one of its terms, each a lower-cased MIME type, is the file's type.
class FileTypeRule : public KeywordRule {
 public:
  explicit FileTypeRule(std::string id);

  // The first term equal to the whole MIME type, byte for byte.
  bool validateRule(const ContextInfo& context, MatchInfo& matchInfo) const override;
};

// Holds when the file's size in bytes lies within [minSize, maxSize]. Its
// inherited terms stay empty.
class FileSizeRule : public KeywordRule {
 public:
  static constexpr std::int64_t DEFAULT_MIN_SIZE = 0;
  static constexpr std::int64_t DEFAULT_MAX_SIZE = 2147483647;

  explicit FileSizeRule(std::string id);

  // Appends nothing: the size is no text of the file.
  bool validateRule(const ContextInfo& context, MatchInfo& matchInfo) const override;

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

  // Holds with the detector's first hit; a name the search context does not know
  // never holds.
  bool validateRule(const ContextInfo& context, MatchInfo& matchInfo) const override;

  void addFctRuleParam(std::string text, std::string name);
  const std::string& name() const { return name_; }
  const std::vector<Parameter>& params() const { return params_; }

 private:
  std::string name_;
  std::vector<Parameter> params_;
};

// Holds when a PCRE expression finds a hit in the context. The expression is
// compiled once, with the rule, and shared by every evaluation on any thread.
class RegexRule : public Rule {
 public:
  // An expression that does not compile is logged now and at each evaluation,
  // and never holds.
  RegexRule(std::string id, std::string regex);
  ~RegexRule() override;

  // Holds with the first hit that is well-formed UTF-8; other hits are logged
  // and passed over. The expression has no case folding, so an upper-case letter
  // in it finds nothing in the lower-cased text.
  bool validateRule(const ContextInfo& context, MatchInfo& matchInfo) const override;

  const std::string& regex() const { return regex_; }

 private:
  std::string regex_;
  std::unique_ptr<const cf::pcre_cpp::RegexHolder> compiled_;
};

}  // namespace contextual

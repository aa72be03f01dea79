#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace contextual {

class Rule;
struct ContextInfo;
struct MatchInfo;

// A pattern's reference to a rule by id. The pack links it to the first rule of
// that id once per load, so evaluating a detection follows the stored pointer and
// never searches by id; a reference whose rule does not exist stays unlinked.
class Match {
 public:
  explicit Match(std::string idRef);
  virtual ~Match();
  Match(const Match&) = delete;
  Match& operator=(const Match&) = delete;

  // Empty when the document gave none.
  const std::string& idRef() const { return idRef_; }
  // Null until linked, and for good when no rule has the id.
  const std::shared_ptr<Rule>& rule() const { return rule_; }

  // Whether the reference holds for `context`: its rule holds, or it names no
  // rule at all (so a pack caught between two steps of a load confirms rather
  // than rejects).
  virtual bool match(const ContextInfo& context, MatchInfo& matchInfo) const;

  // Written only by the pack's link pass, under its exclusive lock.
  void link(std::shared_ptr<Rule> rule) { rule_ = std::move(rule); }

 private:
  std::string idRef_;
  std::shared_ptr<Rule> rule_;
};

// Stands for the detection itself; its rule, if any, is never consulted.
class IdMatch : public Match {
 public:
  explicit IdMatch(std::string idRef);

  // Always holds: the detection is there.
  bool match(const ContextInfo& context, MatchInfo& matchInfo) const override;
};

// Holds when the number of its sub-references whose rules hold lies within
// [minMatches, maxMatches]. It names no rule of its own: only its sub-references
// are linked.
class AnyMatch : public Match {
 public:
  static constexpr std::uint64_t DEFAULT_MIN_MATCHES = 0;
  static constexpr std::uint64_t DEFAULT_MAX_MATCHES = 2147483647;

  AnyMatch(std::uint64_t minMatches, std::uint64_t maxMatches);

  void addSubMatch(std::shared_ptr<Match> subMatch);

  // Every sub-reference is evaluated, also once the count is past the maximum,
  // so each rule that holds reports what it matched. An unlinked sub-reference
  // does not count.
  bool match(const ContextInfo& context, MatchInfo& matchInfo) const override;

  std::uint64_t minMatches() const { return minMatches_; }
  std::uint64_t maxMatches() const { return maxMatches_; }
  const std::vector<std::shared_ptr<Match>>& subMatches() const { return subMatches_; }

 private:
  std::uint64_t minMatches_;
  std::uint64_t maxMatches_;
  std::vector<std::shared_ptr<Match>> subMatches_;
};

}  // namespace contextual

#pragma once

// The content of a contextual rule pack as text, one line per rule, entity and
// pattern, so that tests (and the fuzz target) compare whole packs at once. A
// linked reference names the index of its rule in the pack's rule list, so that
// shared rule objects show as the same index.

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "src/dlp/cap/contextual_scan/CtxEntity.h"
#include "src/dlp/cap/contextual_scan/Match.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/dlp/cap/contextual_scan/Rules.h"

namespace contextual_test {

inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// "rule 3" for a rule of the list, "unlinked" for none, "foreign" for a rule that
// is not in the list.
inline std::string linkTarget(const contextual::RulePack::Rules& rules, const std::shared_ptr<contextual::Rule>& rule) {
  if (!rule) return "unlinked";
  const auto found = std::find(rules.begin(), rules.end(), rule);
  return found == rules.end() ? "foreign" : "rule " + std::to_string(found - rules.begin());
}

inline std::string describeRule(const contextual::Rule& rule) {
  using namespace contextual;
  std::ostringstream out;
  // A term or parameter is shown with its second half only when that is not the
  // rule's own id or name.
  auto terms = [&](const KeywordRule& keyword) {
    out << ":";
    for (const KeywordRule::Term& term : keyword.terms()) {
      out << " " << quoted(term.first);
      if (term.second != rule.getId()) out << "@" << quoted(term.second);
    }
  };
  if (const auto* size = dynamic_cast<const FileSizeRule*>(&rule)) {
    out << "filesize " << quoted(rule.getId()) << ": " << size->minSize() << ".." << size->maxSize();
    if (!size->terms().empty()) out << " with terms";
  } else if (const auto* type = dynamic_cast<const FileTypeRule*>(&rule)) {
    out << "filetype " << quoted(rule.getId());
    terms(*type);
  } else if (const auto* keyword = dynamic_cast<const KeywordRule*>(&rule)) {
    out << "keyword " << quoted(rule.getId());
    terms(*keyword);
  } else if (const auto* function = dynamic_cast<const FunctionRule*>(&rule)) {
    out << "function " << quoted(rule.getId()) << " name " << quoted(function->name()) << ":";
    for (const FunctionRule::Parameter& parameter : function->params()) {
      out << " " << quoted(parameter.first);
      if (parameter.second != function->name()) out << "@" << quoted(parameter.second);
    }
  } else if (const auto* regex = dynamic_cast<const RegexRule*>(&rule)) {
    out << "regex " << quoted(rule.getId()) << ": " << quoted(regex->regex());
  } else {
    out << "unknown rule " << quoted(rule.getId());
  }
  return out.str();
}

inline std::string describeMatch(const contextual::RulePack::Rules& rules, const contextual::Match& match) {
  using namespace contextual;
  std::ostringstream out;
  if (const auto* any = dynamic_cast<const AnyMatch*>(&match)) {
    out << "any " << any->minMatches() << ".." << any->maxMatches() << " [";
    const char* separator = "";
    for (const std::shared_ptr<Match>& sub : any->subMatches()) {
      out << separator << describeMatch(rules, *sub);
      separator = ", ";
    }
    out << "]";
    if (!any->idRef().empty() || any->rule()) out << " with own reference";
    return out.str();
  }
  out << (dynamic_cast<const IdMatch*>(&match) != nullptr ? "idmatch " : "match ") << quoted(match.idRef()) << "->"
      << linkTarget(rules, match.rule());
  return out.str();
}

inline std::string describeRulePack(const contextual::RulePack& pack) {
  using namespace contextual;
  return pack.read([](const RulePack::Rules& rules, const RulePack::Entities& entities) {
    std::ostringstream out;
    for (size_t index = 0; index < rules.size(); ++index) {
      out << "rule " << index << " " << describeRule(*rules[index]) << "\n";
    }
    for (const std::shared_ptr<CtxEntity>& entity : entities) {
      out << "entity " << quoted(entity->getId()) << " proximity " << entity->getPatternsProximity()
          << " confidence " << entity->getRecommendedConfidence() << "\n";
      for (const Pattern& pattern : entity->patterns()) {
        out << "  pattern " << pattern.confidenceLevel() << ":";
        const char* separator = " ";
        for (const std::shared_ptr<Match>& match : pattern.matches()) {
          out << separator << describeMatch(rules, *match);
          separator = "; ";
        }
        out << "\n";
      }
    }
    return out.str();
  });
}

}  // namespace contextual_test

// The contextual rule-pack reader: any text parsed as a rule pack, once with the
// XML parser condensing white space and once keeping it. The switch is
// process-wide and set by whichever reader ran first, so the pack must come out
// the same either way. Every reference must point at the first rule of its id,
// or at none, and emptying must leave nothing behind.

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/contextual_scan/CtxEntity.h"
#include "src/dlp/cap/contextual_scan/Match.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "tests/dlp/cap/contextual_scan/RulePackDescription.h"

namespace {

using contextual::AnyMatch;
using contextual::CtxEntity;
using contextual::Match;
using contextual::Pattern;
using contextual::RulePack;

// The first rule whose id equals `id` up to the first NUL byte of either.
std::shared_ptr<contextual::Rule> firstRuleOf(const RulePack::Rules& rules, const std::string& id) {
  for (const std::shared_ptr<contextual::Rule>& rule : rules) {
    if (std::strcmp(rule->getId().c_str(), id.c_str()) == 0) return rule;
  }
  return nullptr;
}

bool linkedToFirstRules(const RulePack& pack) {
  return pack.read([](const RulePack::Rules& rules, const RulePack::Entities& entities) {
    for (const std::shared_ptr<CtxEntity>& entity : entities) {
      for (const Pattern& pattern : entity->patterns()) {
        for (const std::shared_ptr<Match>& match : pattern.matches()) {
          const auto* any = dynamic_cast<const AnyMatch*>(match.get());
          if (any == nullptr) {
            if (match->rule() != firstRuleOf(rules, match->idRef())) return false;
            continue;
          }
          if (match->rule() != nullptr) return false;
          for (const std::shared_ptr<Match>& sub : any->subMatches()) {
            if (sub->rule() != firstRuleOf(rules, sub->idRef())) return false;
          }
        }
      }
    }
    return true;
  });
}

std::string parsedWithCondensing(RulePack& pack, const std::string& text, bool condense, bool& parsed) {
  TiXmlBase::SetCondenseWhiteSpace(condense);
  parsed = pack.parseRule(text);
  FUZZ_REQUIRE(TiXmlBase::IsWhiteSpaceCondensed() == condense);
  FUZZ_REQUIRE(linkedToFirstRules(pack));
  const std::string description = contextual_test::describeRulePack(pack);
  FUZZ_REQUIRE(parsed || description.empty());
  return description;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RulePack pack;

  bool parsedCondensing = false;
  bool parsedKeeping = false;
  const std::string condensing = parsedWithCondensing(pack, text, true, parsedCondensing);
  const std::string keeping = parsedWithCondensing(pack, text, false, parsedKeeping);
  FUZZ_REQUIRE(parsedCondensing == parsedKeeping);
  FUZZ_REQUIRE(condensing == keeping);

  const std::string firstEntityId = pack.read([](const RulePack::Rules&, const RulePack::Entities& entities) {
    return entities.empty() ? std::string() : entities.front()->getId();
  });
  pack.getPatternProximity(firstEntityId, "credit-card/visa");
  const unsigned char buffer[] = "visa 4111111111111111";
  const cf::ThreatLocation location{buffer, buffer + sizeof buffer - 1, buffer + 5, 16, -1, -1, -1};
  contextual::MatchInfo matchInfo;
  FUZZ_REQUIRE(pack.matchEntity(firstEntityId, location, "text/plain", 21, 16, matchInfo));

  pack.resetContextualRules();
  FUZZ_REQUIRE(contextual_test::describeRulePack(pack).empty());
  return 0;
}

// The contextual rule-pack reader: any text parsed as a rule pack, once with the
// XML parser condensing white space and once keeping it. The switch is
// process-wide and set by whichever reader ran first, so the pack must come out
// the same either way. Every reference must point at the first rule of its id,
// or at none, and emptying must leave nothing behind. Each entity of the pack
// then judges a finding in the middle of the same text: a discarded finding
// leaves its score unwritten, and a type the pack does not know is retained.

#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

  const std::vector<std::string> entityIds =
      pack.read([](const RulePack::Rules&, const RulePack::Entities& entities) {
        std::vector<std::string> ids;
        for (const std::shared_ptr<CtxEntity>& entity : entities) ids.push_back(entity->getId());
        return ids;
      });
  const auto* buffer = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t matchOffset = size / 2;
  const std::uint64_t matchLength = (size - matchOffset) / 2;
  const cf::ThreatLocation location{buffer, buffer + size, buffer + matchOffset, matchLength, -1, -1, -1};
  constexpr float UNWRITTEN = -12345.0f;
  for (const std::string& id : entityIds) {
    pack.getPatternProximity(id, id);
    contextual::MatchInfo matchInfo;
    matchInfo.confidence = UNWRITTEN;
    if (!pack.matchEntity(id, location, "text/plain", static_cast<std::int64_t>(size), matchLength, matchInfo)) {
      FUZZ_REQUIRE(matchInfo.confidence == UNWRITTEN);
    }
  }
  contextual::MatchInfo untouched;
  if (std::find(entityIds.begin(), entityIds.end(), std::string()) == entityIds.end() &&
      std::find(entityIds.begin(), entityIds.end(), "no/such-type") == entityIds.end()) {
    FUZZ_REQUIRE(pack.matchEntity("no/such-type", location, "text/plain", 0, matchLength, untouched));
    FUZZ_REQUIRE(untouched.items.empty() && untouched.confidence == 0.0f);
  }

  pack.resetContextualRules();
  FUZZ_REQUIRE(contextual_test::describeRulePack(pack).empty());
  return 0;
}

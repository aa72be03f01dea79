#include "src/dlp/cap/contextual_scan/RulePack.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "src/dlp/cap/LowerCase.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/contextual_scan/ContextInfo.h"
#include "src/dlp/cap/contextual_scan/Match.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/contextual_scan/RulePackDocument.h"
#include "src/dlp/cap/contextual_scan/ThreatNameDict.h"
#include "src/util/Logger.h"

namespace contextual {

namespace {

using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;
using SharedLock = boost::shared_lock<boost::shared_mutex>;

// A proximity read from a negative number is close to the largest value; the
// window then simply reaches the buffer's ends.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The text `proximity` bytes either side of the finding, clipped to the buffer.
std::string contextWindow(const cf::ThreatLocation& location, std::uint64_t matchLength, std::uint64_t proximity) {
  if (location.bufferStart == nullptr || location.bufferEnd <= location.bufferStart) return std::string();
  const std::uint64_t bufferLength = static_cast<std::uint64_t>(location.bufferEnd - location.bufferStart);
  std::uint64_t matchOffset = 0;
  if (location.matchStart > location.bufferStart) {
    matchOffset = std::min(bufferLength, static_cast<std::uint64_t>(location.matchStart - location.bufferStart));
  }
  const std::uint64_t begin = matchOffset > proximity ? matchOffset - proximity : 0;
  const std::uint64_t end = std::min(bufferLength, saturatingAdd(saturatingAdd(matchOffset, matchLength), proximity));
  const char* bytes = reinterpret_cast<const char*>(location.bufferStart);
  return cf::toLowerCase(bytes + begin, bytes + end);
}

}  // namespace

RulePack::RulePack() = default;

RulePack::~RulePack() = default;

bool RulePack::parseRule(const std::string& document) {
  resetEntitiesList();
  resetRulesList();
  QLOG_DEBUG("Policy content is %s", document.c_str());
  if (document.empty()) return true;

  TiXmlDocument xml;
  if (!cf::parseXmlText(xml, document, "Contextual rule")) {
    QLOG_ERROR("Failed to parse contextual rule");
    return false;
  }
  if (const TiXmlElement* root = xml.RootElement()) readRulePackDocument(*root, *this);
  linkReferences();
  return true;
}

void RulePack::addRule(std::shared_ptr<Rule> rule) {
  ExclusiveLock guard(lock_);
  rules_.push_back(std::move(rule));
}

void RulePack::addEntity(std::shared_ptr<CtxEntity> entity) {
  ExclusiveLock guard(lock_);
  entities_.push_back(std::move(entity));
}

void RulePack::resetRulesList() {
  Rules released;
  {
    ExclusiveLock guard(lock_);
    released.swap(rules_);
  }
  // Freed after the lock is given back, so readers wait only for the swap.
}

void RulePack::resetEntitiesList() {
  Entities released;
  {
    ExclusiveLock guard(lock_);
    released.swap(entities_);
  }
}

void RulePack::resetContextualRules() {
  resetEntitiesList();
  resetRulesList();
}

std::uint64_t RulePack::getPatternProximity(const std::string& entityId, const std::string& threatTypeName) const {
  SharedLock guard(lock_);
  for (const std::shared_ptr<CtxEntity>& entity : entities_) {
    if (entity->getId() == entityId || entity->getId() == threatTypeName) return entity->getPatternsProximity();
  }
  return CtxEntity::DEFAULT_PATTERNS_PROXIMITY;
}

bool RulePack::matchEntity(const std::string& threatTypeName, const cf::ThreatLocation& location,
                           const std::string& mimeType, std::int64_t fileSize, std::uint64_t matchLength,
                           MatchInfo& matchInfo) const {
  const char* translated = cf::translate_threat_id(threatTypeName.c_str());
  if (translated == nullptr) QLOG_DEBUG("Unknown sensitive type identifier: '%s'", threatTypeName.c_str());
  // Without a row the type name itself may name an entity, and an entity without
  // id answers for every such type.
  const std::string entityId = translated != nullptr ? translated : "";

  ContextInfo context;
  context.text = contextWindow(location, matchLength, getPatternProximity(entityId, threatTypeName));
  context.mimeType = mimeType;
  context.fileSize = fileSize;

  SharedLock guard(lock_);
  const auto entity = std::find_if(entities_.begin(), entities_.end(), [&](const std::shared_ptr<CtxEntity>& e) {
    return e->getId() == entityId || e->getId() == threatTypeName;
  });
  if (entity == entities_.end()) {
    QLOG_DEBUG("Threat type '%s' is not in the contextual entities list", threatTypeName.c_str());
    return true;
  }
  const float score = (*entity)->computeMatchConfidence(context, matchInfo) * 100.0f;
  // A score that is not a number compares false and discards the finding.
  if (!(score >= static_cast<float>((*entity)->getRecommendedConfidence()))) return false;
  matchInfo.confidence = score;
  return true;
}

void RulePack::linkReferences() {
  ExclusiveLock guard(lock_);
  // By id, the first rule of each: a pack's references and rules come by the
  // ten thousand, and a search of every rule per reference would be their product.
  std::unordered_map<std::string, std::shared_ptr<Rule>> rulesById;
  rulesById.reserve(rules_.size());
  for (const std::shared_ptr<Rule>& rule : rules_) rulesById.emplace(rule->getId().c_str(), rule);
  const auto ruleNamed = [&rulesById](const std::string& id) {
    const auto found = rulesById.find(id.c_str());
    return found != rulesById.end() ? found->second : nullptr;
  };
  for (const std::shared_ptr<CtxEntity>& entity : entities_) {
    for (const Pattern& pattern : entity->patterns()) {
      for (const std::shared_ptr<Match>& match : pattern.matches()) {
        if (const AnyMatch* any = dynamic_cast<const AnyMatch*>(match.get())) {
          for (const std::shared_ptr<Match>& subMatch : any->subMatches()) subMatch->link(ruleNamed(subMatch->idRef()));
        } else {
          match->link(ruleNamed(match->idRef()));
        }
      }
    }
  }
}

}  // namespace contextual

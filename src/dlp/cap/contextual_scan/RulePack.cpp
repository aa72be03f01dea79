#include "src/dlp/cap/contextual_scan/RulePack.h"

#include <tinyxml.h>

#include <cstring>
#include <utility>

#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/contextual_scan/Match.h"
#include "src/dlp/cap/contextual_scan/RulePackDocument.h"
#include "src/util/Logger.h"

namespace contextual {

namespace {

using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;
using SharedLock = boost::shared_lock<boost::shared_mutex>;

}  // namespace

RulePack::RulePack() = default;

RulePack::~RulePack() = default;

bool RulePack::parseRule(const std::string& document) {
  resetEntitiesList();
  resetRulesList();
  QLOG_DEBUG("Policy content is %s", document.c_str());
  if (document.empty()) return true;

  TiXmlDocument xml;
  if (!cf::parseXmlText(xml, document)) {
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

bool RulePack::matchEntity(const std::string& /*threatTypeName*/, const cf::ThreatLocation& /*location*/,
                           const std::string& /*mimeType*/, std::int64_t /*fileSize*/,
                           std::uint64_t /*matchLength*/, MatchInfo& /*matchInfo*/) const {
  // Confirmation by the text around a finding is not built yet: every finding stands.
  return true;
}

void RulePack::linkReferences() {
  ExclusiveLock guard(lock_);
  for (const std::shared_ptr<CtxEntity>& entity : entities_) {
    for (const Pattern& pattern : entity->patterns()) {
      for (const std::shared_ptr<Match>& match : pattern.matches()) {
        if (const AnyMatch* any = dynamic_cast<const AnyMatch*>(match.get())) {
          for (const std::shared_ptr<Match>& subMatch : any->subMatches()) {
            subMatch->link(findRuleRef(subMatch->idRef()));
          }
        } else {
          match->link(findRuleRef(match->idRef()));
        }
      }
    }
  }
}

std::shared_ptr<Rule> RulePack::findRuleRef(const std::string& id) const {
  for (const std::shared_ptr<Rule>& rule : rules_) {
    if (std::strcmp(rule->getId().c_str(), id.c_str()) == 0) return rule;
  }
  return nullptr;
}

}  // namespace contextual

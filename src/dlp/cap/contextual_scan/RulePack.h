#pragma once

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/contextual_scan/CtxEntity.h"
#include "src/dlp/cap/contextual_scan/Rules.h"
#include "src/util/NonCopyable.h"

namespace contextual {

struct MatchInfo;

// How detections are confirmed by the text around them: rules (keyword groups,
// MIME types, file-size bounds, regular expressions, built-in detector functions),
// each with an id, and entities, one per kind of sensitive data, whose weighted
// patterns refer to rules by id. The pack is filled from an XML document by the
// thread that loads policies and read by the scanning threads.
//
// Each change (an emptying, an addition, the link pass) takes the lock exclusively
// on its own, so a replacement passes through an empty and a partly filled pack,
// and a reader between two steps sees the pack in that state. Changes come from
// one thread at a time.
class RulePack : qvp::NonCopyable {
 public:
  using Rules = std::vector<std::shared_ptr<Rule>>;
  using Entities = std::vector<std::shared_ptr<CtxEntity>>;

  // An empty pack.
  RulePack();
  ~RulePack();

  // Replaces the whole content with the pack that `document` declares, its
  // references linked. False, with an ERROR and the pack empty, only when the
  // text is not well-formed XML; an empty text gives an empty pack.
  bool parseRule(const std::string& document);

  void addRule(std::shared_ptr<Rule> rule);
  void addEntity(std::shared_ptr<CtxEntity> entity);
  void resetRulesList();
  void resetEntitiesList();
  // Empties the pack: entities first, then rules.
  void resetContextualRules();

  // The context taken on each side of a detection: that of the first entity whose
  // id is `entityId` or `threatTypeName`, else the default.
  std::uint64_t getPatternProximity(const std::string& entityId, const std::string& threatTypeName) const;

  // Whether the text around a detection of type `threatTypeName` confirms it.
  // True retains the detection, false discards it; `matchInfo` receives what
  // matched and the score when an entity accepts it.
  bool matchEntity(const std::string& threatTypeName, const cf::ThreatLocation& location,
                   const std::string& mimeType, std::int64_t fileSize, std::uint64_t matchLength,
                   MatchInfo& matchInfo) const;

  // Returns `reader(rules, entities)`, called under the shared lock. Neither the
  // lists nor the links of their references may be read after it returns: the
  // next load changes them.
  template <typename Reader>
  auto read(Reader&& reader) const {
    boost::shared_lock<boost::shared_mutex> guard(lock_);
    return reader(static_cast<const Rules&>(rules_), static_cast<const Entities&>(entities_));
  }

 private:
  // Points every reference of every entity at the first rule of its id (ids
  // compared up to the first NUL byte of either), or at none. Under the
  // exclusive lock.
  void linkReferences();

  mutable boost::shared_mutex lock_;
  Rules rules_;
  Entities entities_;
};

}  // namespace contextual

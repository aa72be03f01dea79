#include "src/dlp/cap/ThreatReporting.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/ActionType.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/FindingLines.h"
#include "src/dlp/cap/FindingMask.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

using FoundThreat = ScanContext::FoundFileThreatInfo;

// A line about a finding of the scan `context`, at any level, within the bounds
// of the finding lines (FindingLines).
#define QLOG_FINDING(context, level, ...)                                   \
  do {                                                                      \
    if (::cf::takeFindingLine(context)) QLOG_AT((level), __VA_ARGS__);      \
  } while (false)
#define QLOG_FINDING_DEBUG(context, ...) QLOG_FINDING(context, ::qvp::LOG_LEVEL_DEBUG, __VA_ARGS__)
constexpr char WORD_TYPE_PREFIX[] = "word";
constexpr char DICTIONARY_TYPE_PREFIX[] = "word/";
constexpr char HIPAA_RULE_PREFIX[] = "hipaa";

// Thresholds count findings in a buffer; these are about the whole file, so the
// text around them has nothing to confirm.
bool isFileLevelTypeName(const char* typeName) {
  for (const char* name : {"file-type", "file-location/threat", "file-size/threat", "blocked-file/blacklist"}) {
    // Every finding passes here, nearly all of other types: the first byte
    // turns them away without a call.
    if (typeName[0] == name[0] && std::strcmp(typeName, name) == 0) return true;
  }
  return false;
}

bool isBlockAction(ConfigActionType action) {
  return action == CONFIG_ACTION_BLOCK || action == CONFIG_ACTION_BLOCK_ONLY;
}

// Inside an archive the document's own type says nothing about the member being
// scanned, so the member's type is used instead.
std::string contextualMimeType(const ScanContext& context) {
  if (context.documentMimeType == "application/zip" || context.documentMimeType == "application/x-rar") {
    return context.mimeType;
  }
  return context.documentMimeType;
}

bool isWordTypeName(const char* typeName) { return qvp::str::startsWith(typeName, WORD_TYPE_PREFIX); }

bool isHipaaRule(const char* ruleName) {
  return std::strlen(ruleName) >= 6 && qvp::str::startsWith(ruleName, HIPAA_RULE_PREFIX);
}

// Whether a policy of `policies` has dictionaries; remembered beside a kept list.
bool someHaveDictionaries(const PolicyActionList& policies, ListAccounting* accounting) {
  if (accounting != nullptr && accounting->dictionaries != 0) return accounting->dictionaries == 2;
  const bool some = std::any_of(policies.begin(), policies.end(), [](const PolicyActionList::value_type& entry) {
    return entry.first != nullptr && !entry.first->getDictionaryList().empty();
  });
  if (accounting != nullptr) accounting->dictionaries = some ? 2 : 1;
  return some;
}

// What the contextual rules say of a finding for the policies it was found for.
enum class ContextAnswer { EVERY_POLICY, NO_POLICY, EACH_POLICY_ON_ITS_OWN };

// Most findings get the same answer for every policy: it is worked out once,
// however many policies share the finding. Only a word confirmed through the
// dictionaries of the policy is answered policy by policy. `checked` tells
// whether the rule pack was asked.
ContextAnswer sharedContextAnswer(const ScanContext& context, const contextual::RulePack* rulePack,
                                  const char* typeName, const ThreatLocation& location, unsigned long length,
                                  const char* ruleName, const PolicyActionList& policies, ListAccounting* accounting,
                                  contextual::MatchInfo& matchInfo, bool& checked) {
  checked = false;
  if (rulePack == nullptr || isFileLevelTypeName(typeName)) return ContextAnswer::EVERY_POLICY;
  if (!isWordTypeName(typeName)) {
    checked = true;
    return rulePack->matchEntity(typeName, location, contextualMimeType(context), context.fileSize, length, matchInfo)
               ? ContextAnswer::EVERY_POLICY
               : ContextAnswer::NO_POLICY;
  }
  // HIPAA lists and plain word lists have no context of their own.
  if (isHipaaRule(ruleName) || !someHaveDictionaries(policies, accounting)) return ContextAnswer::EVERY_POLICY;
  return ContextAnswer::EACH_POLICY_ON_ITS_OWN;
}

// A word found for `policy` is confirmed by the entity of a dictionary of the
// policy named in its type; a policy without dictionaries needs no confirmation.
bool confirmedByDictionaries(const ScanContext& context, const contextual::RulePack& rulePack,
                             const ScannerPolicy& policy, const char* typeName, const ThreatLocation& location,
                             unsigned long length, contextual::MatchInfo& matchInfo, bool& checked) {
  const std::vector<std::string>& dictionaries = policy.getDictionaryList();
  checked = !dictionaries.empty();
  for (const std::string& dictionary : dictionaries) {
    if (std::strstr(typeName, dictionary.c_str()) == nullptr) continue;
    if (rulePack.matchEntity(DICTIONARY_TYPE_PREFIX + dictionary, location, contextualMimeType(context),
                             context.fileSize, length, matchInfo)) {
      return true;
    }
  }
  return !checked;
}

// "policy: 'A'".
std::string policyNamed(const ScannerPolicy& policy) { return std::string("policy: '") + policy.getName() + "'"; }

// policyNamed of the first named policy, or "policies: 'A' and N more" for an
// answer given to many. Looks no further than the first named policy: lists of
// hundreds pass here.
std::string policiesNamed(const PolicyActionList& policies) {
  const auto first = std::find_if(policies.begin(), policies.end(),
                                  [](const PolicyActionList::value_type& entry) { return entry.first != nullptr; });
  if (first == policies.end()) return "policy: ''";
  const auto more = static_cast<std::size_t>(policies.end() - first) - 1;
  if (more == 0) return policyNamed(*first->first);
  return std::string("policies: '") + first->first->getName() + "' and " + std::to_string(more) + " more";
}

void logContextMatch(ScanContext& context, const std::string& policies, const contextual::MatchInfo& matchInfo) {
  QLOG_FINDING_DEBUG(context, "We have a match! (matched %s)", policies.c_str());
  // What a regular expression or a detector found around the finding is as
  // sensitive as the finding itself.
  for (const auto& item : matchInfo.items) {
    QLOG_FINDING_DEBUG(context, "Matched context item: %s",
                       maskedFinding(item.first.data(), item.first.size()).c_str());
  }
}

void logNoContextMatch(ScanContext& context, const char* typeName, const std::string& shownFinding,
                       const std::string& policies) {
  QLOG_FINDING_DEBUG(context, "No context match, discarding threat '%s' %s (%s)", typeName, shownFinding.c_str(),
                     policies.c_str());
}

// Item names go into events as text; bytes that do not form UTF-8 are replaced
// for the rest of the scan.
void repairItemName(ScanContext& context) {
  if (qvp::str::isUTF8(context.itemName.data(), context.itemName.size())) return;
  QLOG_FINDING(context, qvp::LOG_LEVEL_WARN, "Invalid zipItemName: '%s', modifying...", context.itemName.c_str());
  for (char& c : context.itemName) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) c = '?';
  }
  QLOG_FINDING_DEBUG(context, "Modified zipItemName is: '%s'", context.itemName.c_str());
}

bool recipientsWhiteListed(const ScanContext& context, const ScannerPolicy& policy) {
  return context.config != nullptr && context.config->recipientsAreAuthorized(context.recipients, &policy);
}

// Only reports are held back: a block must reach the callback while the transfer
// can still be stopped. `reportsDeferred`: the host holds reports back.
bool reportIsDeferred(bool reportsDeferred, const ScannerPolicy& policy, ConfigActionType action) {
  return reportsDeferred && policy.getPolicyAction() == CONFIG_ACTION_REPORT && action == CONFIG_ACTION_REPORT;
}

bool isDuplicate(const std::vector<FoundThreat>& list, const FoundThreat& record) {
  for (const FoundThreat& found : list) {
    if (found.type == record.type && found.typeName == record.typeName && found.text == record.text &&
        found.ruleName == record.ruleName) {
      return true;
    }
  }
  return false;
}

// A policy with a global threshold reports everything it collected; any other
// only the findings of the type that reached its threshold.
bool reportedWith(const ScannerPolicy& policy, const FoundThreat& record, ThreatType type) {
  return policy.getIsGlobalThreshold() || record.type == type;
}

// The findings that are about the whole file act at once, without a threshold.
int actOnFileLevelThreat(ScanContext& context, const PolicyActionList::value_type& first, const char* typeName,
                         const char* text, unsigned long length, const char* ruleName,
                         const ThreatLocation& location, const contextual::MatchInfo& matchInfo) {
  const ScannerPolicy& policy = *first.first;
  const bool block = isBlockAction(first.second);
  QLOG_FINDING_DEBUG(context, "Threshold does not apply for the current threat, taking appropriate action (%d)",
             policy.getPolicyAction());
  if (recipientsWhiteListed(context, policy)) {
    context.whitelisted = true;
    return 0;
  }
  if (policy.getPolicyAction() != CONFIG_ACTION_BLOCK_ONLY) {
    context.callback(context, THREAT_FILE_LEVEL, typeName, text, length, ruleName,
                     block ? ACTION_TYPE_BLOCK : ACTION_TYPE_REPORT, policy.getName(), context.userData,
                     policy.getHideNotifications(), 0, location, matchInfo);
  }
  context.actionTaken = true;
  return block ? 1 : 2;
}

FoundThreat foundThreatRecord(const ScanContext& context, const ScannerPolicy& policy, ThreatType type,
                              const char* typeName, const char* text, unsigned long length, const char* ruleName) {
  return {type,
          typeName,
          std::string(text, length),
          ruleName,
          context.inMetadata ? context.itemName + " (Metadata)" : context.itemName,
          policy.getName()};
}

// What the scan answers once a policy acted: 1 for a block, 2 for a report, which
// also ends a scan that is to stop at its first report.
int actionResult(ScanContext& context, ConfigActionType action) {
  if (isBlockAction(action)) return 1;
  if (context.stopWhenThresholdReached) context.stopRequested = true;
  return 2;
}

// The count a policy's threshold is measured against.
std::uint32_t& thresholdCount(ScanContext& context, const ScanContext::PolicyKey& policyKey, ThreatType type) {
  return policyKey->getIsGlobalThreshold() ? context.policyCounts[policyKey] : context.typeCounts[policyKey][type];
}

// The finding reaches the threshold of `entry`'s policy, whose list is empty:
// rather than enter the list only to leave it again at once, it goes to the
// callback as it stands. False when the recipients are white-listed instead
// (the finding is then kept in the list).
bool handOutAtOnce(ScanContext& context, const PolicyActionList::value_type& entry, const ScannerPolicy& firstPolicy,
                   std::vector<FoundThreat>& list, std::uint32_t& count, ThreatType type, const char* typeName,
                   const char* text, unsigned long length, const char* ruleName, const ThreatLocation& location,
                   const contextual::MatchInfo& matchInfo) {
  const ScannerPolicy& policy = *entry.first;
  QLOG_FINDING_DEBUG(context, "Adding file to the foundThreatsList, current size is %d (policy %s)", 1, policy.getName());
  QLOG_FINDING_DEBUG(context, "Threat threshold was reached for policy '%s', action is: '%d'", policy.getName(),
             policy.getPolicyAction());
  QLOG_FINDING_DEBUG(context, "First time we reach the threshold");
  if (recipientsWhiteListed(context, firstPolicy)) {
    QLOG_FINDING_DEBUG(context, "Threshold was reached and the recipients are whitelisted");
    list.push_back(foundThreatRecord(context, policy, type, typeName, text, length, ruleName));
    ++context.collectedVersion;
    ++count;
    context.whitelisted = true;
    return false;
  }
  ++count;
  if (firstPolicy.getPolicyAction() != CONFIG_ACTION_BLOCK_ONLY) {
    context.callback(context, type, typeName, text, length, ruleName, actionTypeOf(entry.second), policy.getName(),
                     context.userData, policy.getHideNotifications(), 0, location, matchInfo);
  }
  return true;
}

// Whether the last finding left `accounting`'s list settled for one of `type`.
bool settledFor(const ListAccounting* accounting, const ScanContext& context, ThreatType type, bool reportsDeferred) {
  return accounting != nullptr && accounting->settled && accounting->type == type && !reportsDeferred &&
         accounting->collectedVersion == context.collectedVersion;
}

// Collects the finding for each confirming policy and acts for the first one whose
// threshold it reaches. `accounting` (may be null) is kept beside `confirmed` by
// its owner: a list left settled by the last finding is passed over but for its
// first policy, which is all that a pass over it would change.
int countThreat(ScanContext& context, const PolicyActionList& confirmed, ListAccounting* accounting, ThreatType type,
                const char* typeName, const char* text, unsigned long length, const char* ruleName,
                const std::string& shownFinding, const ThreatLocation& location,
                const contextual::MatchInfo& matchInfo) {
  const ScannerPolicy& firstPolicy = *confirmed.front().first;
  const bool reportsDeferred = threatReportsAreDeferred(context);
  ++context.threatCount;
  if (settledFor(accounting, context, type, reportsDeferred)) {
    const PolicyActionList::value_type& first = confirmed.front();
    std::vector<FoundThreat>& list = context.foundThreats[first.first];
    if (!handOutAtOnce(context, first, firstPolicy, list, thresholdCount(context, first.first, type), type, typeName,
                       text, length, ruleName, location, matchInfo)) {
      return 0;
    }
    context.actionTaken = true;
    return actionResult(context, first.second);
  }

  bool acted = false;
  int result = 3;
  // Whether this pass changed nothing but the first policy's count, which
  // handed the finding out at once, so that the next finding of the type
  // would do the same. Deferred reports are never passed over.
  bool settles = accounting != nullptr && !reportsDeferred;
  for (std::size_t index = 0; index < confirmed.size(); ++index) {
    const auto& entry = confirmed[index];
    const ScanContext::PolicyKey& policyKey = entry.first;
    const ConfigActionType action = entry.second;
    const ScannerPolicy& policy = *policyKey;
    std::vector<FoundThreat>& list = context.foundThreats[policyKey];
    std::uint32_t& count = thresholdCount(context, policyKey, type);
    const std::uint32_t threshold = static_cast<std::uint32_t>(policy.getThreatThreshold());
    const bool deferred = reportIsDeferred(reportsDeferred, policy, action);
    // Past its threshold a policy hands out every finding the moment it comes.
    // Text full of keywords passes here for nearly every finding.
    if (!acted && !deferred && list.empty() && count + 1 >= threshold) {
      if (index != 0) settles = false;
      if (!handOutAtOnce(context, entry, firstPolicy, list, count, type, typeName, text, length, ruleName, location,
                         matchInfo)) {
        if (accounting != nullptr) accounting->settled = false;
        return 0;
      }
      acted = true;
      result = actionResult(context, action);
      continue;
    }
    if (index == 0) settles = false;
    if (count >= threshold && !list.empty()) {
      // Nothing of the finding is kept: its record is not even made, which with
      // many policies sharing a keyword is most of a finding's cost.
      QLOG_FINDING_DEBUG(context, "Threshold already reached for policy %s, skip adding items", policy.getName());
    } else {
      settles = false;
      FoundThreat record = foundThreatRecord(context, policy, type, typeName, text, length, ruleName);
      if (count < threshold && !list.empty() && isDuplicate(list, record)) {
        QLOG_FINDING_DEBUG(context, "Current threat: %s %s is already in the ThreatsList", typeName, shownFinding.c_str());
      } else {
        list.push_back(std::move(record));
        ++context.collectedVersion;
        QLOG_FINDING_DEBUG(context, "Adding file to the foundThreatsList, current size is %d (policy %s)",
                   static_cast<int>(list.size()), policy.getName());
        ++count;
      }
    }
    if (count < threshold) continue;

    QLOG_FINDING_DEBUG(context, "Threat threshold was reached for policy '%s', action is: '%d'", policy.getName(),
               policy.getPolicyAction());
    if (deferred && context.deferredThreats.empty()) {
      for (const FoundThreat& found : list) {
        if (reportedWith(policy, found, type)) context.deferredThreats.push_back(found);
      }
      ++context.collectedVersion;
    }
    if (acted) {
      QLOG_FINDING_DEBUG(context, "An action was already issued for the first threshold reached");
      continue;
    }
    settles = false;
    QLOG_FINDING_DEBUG(context, "First time we reach the threshold");
    if (recipientsWhiteListed(context, firstPolicy)) {
      QLOG_FINDING_DEBUG(context, "Threshold was reached and the recipients are whitelisted");
      context.whitelisted = true;
      if (accounting != nullptr) accounting->settled = false;
      return 0;
    }
    // Taken out before the callbacks run, so a callback that looks at the scan
    // sees the list already emptied.
    std::vector<FoundThreat> collected;
    collected.swap(list);
    ++context.collectedVersion;
    if (!deferred && firstPolicy.getPolicyAction() != CONFIG_ACTION_BLOCK_ONLY) {
      for (const FoundThreat& found : collected) {
        if (!reportedWith(policy, found, type)) continue;
        context.callback(context, found.type, found.typeName.c_str(), found.text.data(), found.text.size(),
                         found.ruleName.c_str(), actionTypeOf(action), policy.getName(), context.userData,
                         policy.getHideNotifications(), 0, location, matchInfo);
      }
    }
    // The list's room serves the next finding: past its threshold a policy
    // collects and hands out every finding, one at a time.
    if (list.empty()) {
      collected.clear();
      list.swap(collected);
    }
    acted = true;
    result = actionResult(context, action);
  }
  if (accounting != nullptr) *accounting = {settles && acted, type, context.collectedVersion, accounting->dictionaries};
  if (!acted) return 3;
  context.actionTaken = true;
  return result;
}

// A finding that lies wholly inside the bytes carried over from the item's
// previous chunk was reported with that chunk.
bool liesInCarriedBytes(const ScanContext& context, const ThreatLocation& location, unsigned long length) {
  if (context.carriedBytes == 0 || location.bufferStart == nullptr || location.matchStart == nullptr ||
      location.matchStart < location.bufferStart) {
    return false;
  }
  const auto offset = static_cast<std::uint64_t>(location.matchStart - location.bufferStart);
  return offset + length <= context.carriedBytes;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool isPhoneTypeName(const char* typeName) { return startsWith(typeName, "phone-number"); }
bool isCardOrIbanTypeName(const char* typeName) {
  return startsWith(typeName, "credit-card") || startsWith(typeName, "iban");
}

// The span of a finding in the scanned text, as offsets from its start; false
// when the finding's text does not lie in it.
bool spanOf(const ThreatLocation& location, const char* text, unsigned long length,
            std::pair<std::uint64_t, std::uint64_t>& span) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  if (location.bufferStart == nullptr || location.bufferEnd == nullptr || at < location.bufferStart ||
      at >= location.bufferEnd) {
    return false;
  }
  span.first = static_cast<std::uint64_t>(at - location.bufferStart);
  span.second = span.first + length;
  return true;
}

// A phone number inside a card or IBAN found in the same text is that number's
// digits; a card or IBAN is remembered for the phone numbers found after it.
bool isDigitsOfAFoundNumber(ScanContext& context, const char* typeName, const char* text, unsigned long length,
                            const ThreatLocation& location) {
  std::pair<std::uint64_t, std::uint64_t> span;
  if (!spanOf(location, text, length, span)) return false;
  if (isCardOrIbanTypeName(typeName)) {
    context.numberSpans.push_back(span);
    return false;
  }
  if (!isPhoneTypeName(typeName)) return false;
  for (const auto& number : context.numberSpans) {
    if (span.first < number.second && number.first < span.second) return true;
  }
  return false;
}

}  // namespace

bool threatReportsAreDeferred(const ScanContext& context) {
  if (context.services == nullptr) return false;
  const qvp::OptionsStore* store = context.services->getOptionsStore();
  return store != nullptr && store->getOptionInt("limit.threats.reported", 0) != 0;
}

int threatDetected(ScanContext& context, const char* typeName, const char* text, unsigned long length,
                   const PolicyActionList& policies, ThreatType type, const ThreatLocation& location,
                   const char* ruleName, ListAccounting* accounting) {
  if (context.callback == nullptr || liesInCarriedBytes(context, location, length)) return 0;
  if (typeName == nullptr) typeName = "";
  if (isDigitsOfAFoundNumber(context, typeName, text, length, location)) return 0;
  if (ruleName == nullptr) ruleName = "";
  // The masked finding is shown only in log lines; a scan passes here for every finding.
  const std::string shownFinding = qvp::logIsWritten() ? maskedFinding(text, length) : std::string();

  if (!qvp::str::isUTF8(text, length)) {
    // Told once per policy that discards it.
    for (const auto& entry : policies) {
      if (entry.first == nullptr) continue;
      QLOG_FINDING(context, qvp::LOG_LEVEL_WARN, "Discarding threat: %s, reason: invalid UTF-8 sequence, type is %s",
                   shownFinding.c_str(), typeName);
    }
    return 0;
  }
  const auto rulePack = context.config != nullptr ? context.config->getRulePack(context) : nullptr;
  contextual::MatchInfo matchInfo;
  bool checked = false;
  const ContextAnswer answer = sharedContextAnswer(context, rulePack.get(), typeName, location, length, ruleName,
                                                   policies, accounting, matchInfo, checked);
  if (answer == ContextAnswer::NO_POLICY) {
    logNoContextMatch(context, typeName, shownFinding, policiesNamed(policies));
    return 0;
  }
  // A kept list is used as it stands (it holds no null policy), however long,
  // and its accounting with it; any other is copied without its null entries.
  PolicyActionList confirmed;
  const PolicyActionList* confirming = &policies;
  if (answer == ContextAnswer::EACH_POLICY_ON_ITS_OWN) {
    for (const auto& entry : policies) {
      if (entry.first == nullptr) continue;
      const std::string named = policyNamed(*entry.first);
      bool policyChecked = false;
      if (!confirmedByDictionaries(context, *rulePack, *entry.first, typeName, location, length, matchInfo,
                                   policyChecked)) {
        logNoContextMatch(context, typeName, shownFinding, named);
        continue;
      }
      if (policyChecked) logContextMatch(context, named, matchInfo);
      confirmed.push_back(entry);
    }
    confirming = &confirmed;
    // The accounting follows the whole list only.
    accounting = nullptr;
  } else if (accounting == nullptr) {
    for (const auto& entry : policies) {
      if (entry.first != nullptr) confirmed.push_back(entry);
    }
    confirming = &confirmed;
  }
  if (confirming->empty()) return 0;
  if (checked) logContextMatch(context, policiesNamed(*confirming), matchInfo);

  repairItemName(context);
  const auto& first = confirming->front();
  const bool itemShown = !context.itemName.empty();
  // Every finding is stored as an event; its line is only a trace, and content
  // full of findings must not rotate the log with them.
  QLOG_FINDING(context, qvp::LOG_LEVEL_INFO, "threat: %s %s, pol: '%s', op: %d action: %d %s%s%s%s", typeName,
               shownFinding.c_str(), first.first->getName(), static_cast<int>(context.operation),
               isBlockAction(first.second) ? 1 : 0, context.path.c_str(), itemShown ? "*[" : "",
               itemShown ? context.itemName.c_str() : "", itemShown ? "]" : "");

  if (type == THREAT_FILE_LEVEL) {
    return actOnFileLevelThreat(context, first, typeName, text, length, ruleName, location, matchInfo);
  }
  return countThreat(context, *confirming, accounting, type, typeName, text, length, ruleName, shownFinding, location,
                     matchInfo);
}

const char UNJUDGED_BLOCK_THREAT[] = "not-judged";

void reportUnjudgedBlock(ScanContext& context, const std::string& reason) {
  if (context.callback == nullptr) return;
  const char* policy = context.policies.empty() ? "" : context.policies.front()->getName();
  context.callback(context, THREAT_FILE_LEVEL, UNJUDGED_BLOCK_THREAT, "", 0, reason.c_str(), ACTION_TYPE_BLOCK,
                   policy, context.userData, false, 0, NullThreatLocation, contextual::MatchInfo());
  context.actionTaken = true;
}

}  // namespace cf

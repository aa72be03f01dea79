// How one policy of the stored policy document becomes a ScannerPolicy.

#include <tinyxml.h>

#include <map>
#include <string>

#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/Logger.h"

namespace cf {

bool ScannerPolicy::load(SoapAdapter& /*adapter*/, std::vector<std::pair<std::string, TiXmlElement*>>& /*globalItems*/,
                         TiXmlElement* value, ScannerConfig& /*config*/,
                         const std::shared_ptr<const ScannerPolicy>& /*self*/, const char* requiredKind) {
  QLOG_INFO("Loading policy: %s", name_.c_str());
  if (value == nullptr || value->FirstChild() == nullptr || value->FirstChild()->ToElement() == nullptr) return false;
  // The map is read from the item that holds the value, which carries the name.
  std::map<std::string, TiXmlElement*> policyMap;
  TiXmlElement* item = value->Parent() != nullptr ? value->Parent()->ToElement() : nullptr;
  if (!SoapAdapter::getMapItemMap(item, name_, policyMap)) return false;
  const auto kind = policyMap.find("kind");
  std::string kindText;
  if (kind != policyMap.end() && kind->second != nullptr && kind->second->GetText() != nullptr) {
    kindText = kind->second->GetText();
  }
  kind_ = kindText;
  if (requiredKind != nullptr && !kind_.empty() && kind_ != requiredKind) {
    QLOG_DEBUG("Policy kind should be '%s', current policy kind is '%s', skip loading it", requiredKind,
               kind_.c_str());
    return false;
  }
  QLOG_INFO("Finished loading policy: %s", name_.c_str());
  return true;
}

bool ScannerPolicy::loadContentSettings(TiXmlElement* /*content*/) { return true; }

void ScannerPolicy::loadCcSettings(const std::map<std::string, ConfigActionType>& /*brands*/) {}

void ScannerPolicy::loadHipaaPolicy(std::map<std::string, TiXmlElement*>& /*policyMap*/, ScannerConfig& /*config*/,
                                    const std::shared_ptr<const ScannerPolicy>& /*self*/) {}

bool ScannerPolicy::loadOutlookRecipientsWhiteList(TiXmlElement* /*list*/) { return true; }

}  // namespace cf

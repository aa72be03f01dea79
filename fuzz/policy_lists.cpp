// The policies of a policy document: any text parsed as a reply, then every
// element of it handed to the configuration's list loaders and read as a policy's
// value, the way a load hands the value element of each policy item.
//
// The loaders and the policy reader must take any shape: the recipients white
// list comes out lower-cased, sorted and without repeats, a policy refused for
// its kind keeps the kind it read, and the configuration's indexes build.

#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/PolicyDocumentInput.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/SoapAdapter.h"

namespace {

using GlobalItems = std::vector<std::pair<std::string, TiXmlElement*>>;

void checkRecipients(const cf::ScannerPolicy& policy) {
  const std::vector<std::string>& recipients = policy.getRecipientsWhiteList();
  FUZZ_REQUIRE(std::is_sorted(recipients.begin(), recipients.end()));
  FUZZ_REQUIRE(std::adjacent_find(recipients.begin(), recipients.end()) == recipients.end());
  for (const std::string& recipient : recipients) {
    FUZZ_REQUIRE(std::none_of(recipient.begin(), recipient.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  }
}

void loadEverywhere(cf::SoapAdapter& adapter, GlobalItems& globals, cf::ScannerConfig& config,
                    TiXmlElement* element, int depth) {
  if (depth > 16) return;
  // The name of the item that holds the element, as a load names its policy.
  std::string name = "policy";
  if (TiXmlElement* item = element->Parent() != nullptr ? element->Parent()->ToElement() : nullptr) {
    const TiXmlElement* key = item->FirstChildElement("key");
    if (key != nullptr && key->GetText() != nullptr) name = key->GetText();
  }
  auto policy = std::make_shared<cf::ScannerPolicy>(name);
  const std::shared_ptr<const cf::ScannerPolicy> self = policy;

  std::vector<std::string> users;
  config.loadUsers(element, users);
  config.loadAppList(element, self, false);
  config.loadAppList(element, self, true);
  config.loadRegularExpressions(element, self);
  config.loadWhitelistedCapFiles(element);
  std::map<std::string, TiXmlElement*> dictionaries;
  std::vector<std::string> names;
  config.loadDictionaryList(element, dictionaries, self, names);
  policy->loadOutlookRecipientsWhiteList(element);
  checkRecipients(*policy);

  auto loaded = std::make_shared<cf::ScannerPolicy>(name);
  // A policy that loads under the required kind has that kind or none.
  if (loaded->load(adapter, globals, element, config, loaded, "1") == cf::ScannerPolicy::LoadOutcome::LOADED) {
    FUZZ_REQUIRE(loaded->getKind().empty() || loaded->getKind() == "1");
  }
  checkRecipients(*loaded);

  for (TiXmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    loadEverywhere(adapter, globals, config, child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cf::ScannerConfig* config = new cf::ScannerConfig(nullptr);
  qvp_fuzz::PolicyDocumentInput input;
  TiXmlElement* root = input.parse(data, size);
  if (root == nullptr) return 0;

  // The document's own items stand for its global items.
  GlobalItems globals;
  for (TiXmlElement* item = root->FirstChildElement("item"); item != nullptr;
       item = item->NextSiblingElement("item")) {
    const TiXmlElement* key = item->FirstChildElement("key");
    if (key != nullptr && key->GetText() != nullptr) {
      globals.emplace_back(key->GetText(), item->FirstChildElement("value"));
    }
  }

  config->reset();
  loadEverywhere(input.adapter, globals, *config, root, 0);
  config->buildIndexes();
  return 0;
}

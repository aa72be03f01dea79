// The policies of a policy document: any text parsed as a reply, then every
// element of it handed to the configuration's list loaders and read as a policy's
// value, the way a load hands the value of each policy item.
//
// A list is refused whole or reads exactly what a reading of the strict shape
// gives, done here apart from the reader: entries named "item" with nothing but
// blanks around them, each holding text only, or one "value" of text after at
// most one "key" of text; the users list is exactly the strings read. A
// policy is unreadable exactly when its reader is not whole, one refused for
// its kind keeps the kind it read, the recipients white list comes out
// lower-cased, sorted and without repeats, and the configuration's indexes
// build.

#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/PolicyDocumentInput.h"
#include "src/dlp/cap/GlobalSettingsActions.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/SoapMapReader.h"

namespace {

using cf::soap_map::Reader;

bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The text of an element that holds text only (text and CDATA pieces); nothing
// when it holds anything else.
std::optional<std::string> textOnly(const TiXmlElement* element) {
  std::string text;
  for (const TiXmlNode* child = element->FirstChild(); child != nullptr; child = child->NextSibling()) {
    const TiXmlText* piece = child->ToText();
    if (piece == nullptr) return std::nullopt;
    text += piece->Value();
  }
  return text;
}

// The string of one entry in the strict shape; nothing when it has another.
std::optional<std::string> entryString(const TiXmlElement* entry) {
  if (std::optional<std::string> own = textOnly(entry)) return own;
  const TiXmlElement* key = nullptr;
  const TiXmlElement* value = nullptr;
  for (const TiXmlNode* child = entry->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) {
      if (!isBlank(text->Value())) return std::nullopt;
      continue;
    }
    const TiXmlElement* element = child->ToElement();
    if (element == nullptr) return std::nullopt;
    const std::string name = element->Value();
    if (name == "key" && key == nullptr) {
      key = element;
    } else if (name == "value" && value == nullptr) {
      value = element;
    } else {
      return std::nullopt;
    }
  }
  if (value == nullptr || (key != nullptr && !textOnly(key))) return std::nullopt;
  return textOnly(value);
}

// The strings of a list in the strict shape; nothing when it has another.
std::optional<std::vector<std::string>> listStrings(const TiXmlElement* list) {
  std::vector<std::string> strings;
  for (const TiXmlNode* child = list->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) {
      if (!isBlank(text->Value())) return std::nullopt;
      continue;
    }
    const TiXmlElement* entry = child->ToElement();
    if (entry == nullptr || std::strcmp(entry->Value(), "item") != 0) return std::nullopt;
    std::optional<std::string> string = entryString(entry);
    if (!string) return std::nullopt;
    strings.push_back(std::move(*string));
  }
  return strings;
}

void checkRecipients(const cf::ScannerPolicy& policy) {
  const std::vector<std::string>& recipients = policy.getRecipientsWhiteList();
  FUZZ_REQUIRE(std::is_sorted(recipients.begin(), recipients.end()));
  FUZZ_REQUIRE(std::adjacent_find(recipients.begin(), recipients.end()) == recipients.end());
  for (const std::string& recipient : recipients) {
    FUZZ_REQUIRE(std::none_of(recipient.begin(), recipient.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  }
}

void loadEverywhere(cf::ScannerConfig& config, TiXmlElement* element, int depth) {
  if (depth > 16) return;
  // The name of the item that holds the element, as a load names its policy.
  std::string name = "policy";
  if (TiXmlElement* item = element->Parent() != nullptr ? element->Parent()->ToElement() : nullptr) {
    const TiXmlElement* key = item->FirstChildElement("key");
    if (key != nullptr && key->GetText() != nullptr) name = key->GetText();
  }
  auto policy = std::make_shared<cf::ScannerPolicy>(name);
  const std::shared_ptr<const cf::ScannerPolicy> self = policy;

  // The reader's list and the strict shape's agree: both refuse, or both read
  // the same strings.
  {
    Reader reader;
    const std::vector<std::string> read = reader.strings(element, "the list");
    const std::optional<std::vector<std::string>> strict = listStrings(element);
    FUZZ_REQUIRE(reader.whole() == strict.has_value());
    FUZZ_REQUIRE(!reader.whole() || read == *strict);
    FUZZ_REQUIRE(reader.whole() || (read.empty() && !reader.damage().empty()));

    Reader usersReader;
    std::vector<std::string> users;
    config.loadUsers(usersReader, element, users);
    FUZZ_REQUIRE(usersReader.whole() == reader.whole());
    FUZZ_REQUIRE(users == read);
  }

  Reader lists;
  config.loadAppList(lists, element, self, false);
  config.loadAppList(lists, element, self, true);
  config.loadRegularExpressions(lists, element, self);
  config.loadWhitelistedCapFiles(lists, element);
  std::vector<std::string> names;
  config.loadDictionaryList(lists, element, self, names);
  policy->loadOutlookRecipientsWhiteList(lists, element);
  checkRecipients(*policy);

  auto loaded = std::make_shared<cf::ScannerPolicy>(name);
  Reader policyReader;
  const cf::ScannerPolicy::LoadOutcome outcome = loaded->load(policyReader, element, config, loaded, "1");
  FUZZ_REQUIRE((outcome == cf::ScannerPolicy::LoadOutcome::UNREADABLE) == !policyReader.whole());
  // A policy that loads under the required kind has that kind or none.
  if (outcome == cf::ScannerPolicy::LoadOutcome::LOADED) {
    FUZZ_REQUIRE(loaded->getKind().empty() || loaded->getKind() == "1");
  }
  checkRecipients(*loaded);

  for (TiXmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    loadEverywhere(config, child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cf::ScannerConfig* config = new cf::ScannerConfig(nullptr);
  static const auto actions = cf::makeGlobalSettingsActions(nullptr);
  qvp_fuzz::PolicyDocumentInput input;
  TiXmlElement* root = input.parse(data, size);
  if (root == nullptr) return 0;

  config->reset();
  // The document's "dictionaries" item gives the words of the dictionaries that
  // policies name, as a load reads it before its policies.
  for (TiXmlElement* item = root->FirstChildElement("item"); item != nullptr;
       item = item->NextSiblingElement("item")) {
    const TiXmlElement* key = item->FirstChildElement("key");
    if (key != nullptr && key->GetText() != nullptr && std::strcmp(key->GetText(), "dictionaries") == 0) {
      Reader reader;
      actions.at("dictionaries")->doPerformAction(*config, reader, item->FirstChildElement("value"));
    }
  }
  loadEverywhere(*config, root, 0);
  config->buildIndexes();
  return 0;
}

// The global items of a policy document: any text parsed as a reply, then every
// element of it handed to every global action as an item's value, the way a load
// hands the value elements of the items it finds.
//
// The actions must take any shape, each taking its value whole or refusing it
// with the damage named: the data-at-rest scan locations come out as
// pairs of the lower-cased form and the form as given, both without a backslash,
// and the network-DLP settings file, when written, is one JSON object with its
// "meta" and "rizeze" members.

#include <json/json.h>
#include <tinyxml.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/PolicyDocumentInput.h"
#include "src/dlp/cap/GlobalSettingsActions.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "src/dlp/cap/ScannerConfig.h"

namespace {

using Actions = std::map<std::string, std::unique_ptr<const cf::detail::ParseConfigAction>>;

void checkScanLocations(const cf::ScannerConfig& config) {
  for (const auto& location : config.getSdrScanLocations()) {
    FUZZ_REQUIRE(location.first.size() == location.second.size());
    for (std::size_t i = 0; i < location.first.size(); ++i) {
      FUZZ_REQUIRE(location.first[i] != '\\' && location.second[i] != '\\');
      const unsigned char original = static_cast<unsigned char>(location.second[i]);
      FUZZ_REQUIRE(location.first[i] == static_cast<char>(std::tolower(original)));
    }
  }
}

void checkSettingsFile() {
  std::ifstream in(cf::rizezeSettingsPath(), std::ios::binary);
  if (!in) return;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  FUZZ_REQUIRE(Json::parseFromStream(builder, in, &root, &errors));
  FUZZ_REQUIRE(root.isObject() && root["meta"].isObject() && root["rizeze"].isObject());
}

void performEverywhere(const Actions& actions, cf::ScannerConfig& config, TiXmlElement* element, int depth) {
  if (depth > 32) return;
  for (const auto& action : actions) {
    // The settings file is written once per input, from the document's root.
    if (action.first == cf::RIZEZE_GLOBAL_KEY) continue;
    cf::soap_map::Reader reader;
    // An action takes its value whole or refuses it, and names why.
    const bool performed = action.second->doPerformAction(config, reader, element);
    FUZZ_REQUIRE(performed || !reader.damage().empty());
    FUZZ_REQUIRE(!performed || reader.whole());
    checkScanLocations(config);
  }
  for (TiXmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    performEverywhere(actions, config, child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Actions actions = cf::makeGlobalSettingsActions(nullptr);
  static cf::ScannerConfig* config = new cf::ScannerConfig(nullptr);

  qvp_fuzz::PolicyDocumentInput input;
  TiXmlElement* root = input.parse(data, size);
  if (root == nullptr) return 0;

  config->reset();
  performEverywhere(actions, *config, root, 0);
  cf::soap_map::Reader reader;
  actions.at(cf::RIZEZE_GLOBAL_KEY)->doPerformAction(*config, reader, root);
  checkSettingsFile();
  return 0;
}

#pragma once

#include <string>
#include <vector>

#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/util/OptionsStore.h"

namespace qvp_test {

// Host services over a real settings store (under the test's private root), and
// nothing else: no file or share is ignored and secrets are not kept. Integrity
// failures are kept in the order they came, as the events log would get them.
class StoreServices : public cf::DlpAppServicesInterface {
 public:
  bool isIgnoredFileByExtension(const std::string&) const override { return false; }
  bool isIgnoredNetworkShare(const std::string&) const override { return false; }
  void setScanNetworkSharesRequired(bool) override {}
  qvp::OptionsStore* getOptionsStore() override { return &store; }
  bool setSecretOption(const char*, const std::string&, const char*, bool) override { return false; }
  bool getSecretOption(const char*, std::string&, const char*) const override { return false; }
  void handleIoError(int, const char*, const char*) override {}
  bool reportIntegrityFailure(const std::string& itemAndDetail) override {
    integrityFailures.push_back(itemAndDetail);
    return true;
  }

  qvp::OptionsStore store;
  std::vector<std::string> integrityFailures;
};

}  // namespace qvp_test

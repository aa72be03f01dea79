#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "src/dlp/cap/DlpAppServicesInterface.h"

namespace qvp {

class QvpContext;

// The agent's host services for the content engine. This build keeps an empty
// outside-hours schedule and excludes no extension; network shares are ignored as
// "exclude.network.shares" lists them.
class QvpDlpAppServices : public cf::DlpAppServicesInterface {
 public:
  explicit QvpDlpAppServices(QvpContext& context) : context_(context) {}
  void buildTimePolSchedule() {}

  // Reads the list "exclude.cap.extensions" (default "*": nothing) at every call.
  bool isIgnoredFileByExtension(const std::string& path) const override;
  bool isIgnoredNetworkShare(const std::string& path) const override;
  // Stores 1 or 0 in "cap_ns_scanning", saved with the next commit.
  void setScanNetworkSharesRequired(bool required) override;
  OptionsStore* getOptionsStore() override;
  bool setSecretOption(const char* key, const std::string& value, const char* context, bool commit) override;
  bool getSecretOption(const char* key, std::string& value, const char* context) const override;
  // Remembers the call site of the first permission error in
  // "full_disk_access_prompt" (saved with the next commit); other errors, and
  // later permission errors, change nothing.
  void handleIoError(int error, const char* site, const char* path) override;

  // One call of updateCapWhitelistedDevices, as it was made.
  struct CapWhitelistUpdate {
    std::string mountPath;
    DeviceRight right;
    unsigned policyId;
    bool add;
  };
  // The content engine does not scan by per-device policy yet: the calls are
  // only kept, in order, so that what the agent asked for can be read back.
  void updateCapWhitelistedDevices(const std::string& mountPath, DeviceRight right, unsigned policyId,
                                   bool add) override;
  std::vector<CapWhitelistUpdate> capWhitelistUpdates() const;

 private:
  QvpContext& context_;
  mutable std::mutex capWhitelistLock_;
  std::vector<CapWhitelistUpdate> capWhitelistUpdates_;
};

}  // namespace qvp

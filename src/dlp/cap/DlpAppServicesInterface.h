#pragma once

#include <string>

#include "src/util/trusted_devices/DeviceRights.h"

namespace qvp {
class OptionsStore;
}

namespace cf {

// What the content engine requires of its host: settings and secrets, the
// exclusions it must honour, and where to report I/O errors. The agent implements
// it once and hands it to every scanner configuration and scan context.
class DlpAppServicesInterface {
 public:
  virtual ~DlpAppServicesInterface() = default;

  // True when files with the extension of `path` are never scanned.
  virtual bool isIgnoredFileByExtension(const std::string& path) const = 0;
  // True when `path` lies on a network share excluded from scanning.
  virtual bool isIgnoredNetworkShare(const std::string& path) const = 0;
  // Records whether any loaded policy scans network shares.
  virtual void setScanNetworkSharesRequired(bool required) = 0;
  // The agent's settings store.
  virtual qvp::OptionsStore* getOptionsStore() = 0;
  // Store a secret setting encrypted under a key derived from `context`, or read
  // it back; each gives the store's result.
  virtual bool setSecretOption(const char* key, const std::string& value, const char* context, bool commit) = 0;
  virtual bool getSecretOption(const char* key, std::string& value, const char* context) const = 0;
  // A file could not be opened for a scan; `site` names the scanning feature.
  virtual void handleIoError(int error, const char* site, const char* path) = 0;
  // A volume of a device scanned under its own content policy came (`add`) or
  // went. Hosts without per-device policies have nothing to do.
  virtual void updateCapWhitelistedDevices(const std::string& mountPath, DeviceRight right, unsigned policyId,
                                           bool add) {
    (void)mountPath;
    (void)right;
    (void)policyId;
    (void)add;
  }
  // Tells the administrator that a stored part of the configuration failed its
  // integrity: `itemAndDetail` is "item|what happened". True when the report
  // was stored (or the host keeps no such reports).
  virtual bool reportIntegrityFailure(const std::string& itemAndDetail) {
    (void)itemAndDetail;
    return true;
  }
  // The policy id of the per-device volume `path` lies on; 0 when none.
  virtual int isCustomCapDevice(const std::string& path) const {
    (void)path;
    return 0;
  }
};

}  // namespace cf

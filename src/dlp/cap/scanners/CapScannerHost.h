#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <map>
#include <string>
#include <utility>

#include "src/dlp/cap/ScanContext.h"

namespace cf {
class DlpAppServicesInterface;
class ScannerConfig;
}  // namespace cf

namespace qvp {

class CapScannersPool;
class OptionsStore;
class ScanCache;
class TransferQuota;

// What the content scanners need of the agent that runs them. The agent context
// implements it; the scanners live below the agent's layers and reach nothing of
// it but this.
class CapScannerHost {
 public:
  // Source path of a blocked file -> (its copy in the recovered-files folder,
  // time in seconds).
  using RecoveredFiles = std::multimap<std::string, std::pair<std::string, long>>;

  virtual ~CapScannerHost() = default;

  virtual cf::ScannerConfig& scannerConfig() = 0;
  // The verdicts of files already judged; null when there is none.
  virtual ScanCache* scanCache() = 0;
  virtual TransferQuota& transferQuota() = 0;
  virtual OptionsStore& options() = 0;
  // The engine's host services handed to every scan; may be null.
  virtual cf::DlpAppServicesInterface* hostServices() = 0;
  // The pool whose scanners serve this host.
  virtual CapScannersPool& scannersPool() = 0;
  // Scanners add entries under the writer side; readers take the reader side.
  virtual boost::shared_mutex& recoveredFilesLock() = 0;
  virtual RecoveredFiles& recoveredFiles() = 0;

  // Whether `path` lies on a mounted device whose right lets files be written.
  virtual bool isAllowedDeviceFile(const std::string& path) const = 0;
  // Whether `path` lies on a mounted network share.
  virtual bool isNetworkShareFile(const std::string& path) const = 0;
  // The policy id of the per-device volume `path` lies on; 0 when none.
  virtual int isCustomCapDevice(const std::string& path) const = 0;
  // Sends `text` to the console user's notifier; true when it was delivered.
  virtual bool notifyUser(const std::string& text) = 0;
  // Has the discovery cache hash `path` ahead of its other work.
  virtual void queuePriorityHashJob(const std::string& path) = 0;

  // Where the scans' findings go, with the user data the callback is given.
  virtual cf::ThreatCallback threatCallback() = 0;
  virtual void* threatCallbackData() = 0;
};

}  // namespace qvp

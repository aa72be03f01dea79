#pragma once

#include <cstdint>
#include <string>

#include "src/base/server/TransferBounds.h"

namespace qvp {

class OptionsStore;

// Upgrades the agent from the archive the management server names: downloads it
// into a private temporary folder, unpacks it there, checks that the agent's
// package inside is signed by the vendor's installer certificate and starts the
// system installer on it, detached, so that the installer can replace the running
// daemon. The folder with the package stays for the installer to read.
class QvpUpgrader {
 public:
  // `path` is the server's folder of the archive.
  QvpUpgrader(const std::string& path, OptionsStore& options);

  // downloadPackage() and, when it succeeds, unpackAndRun(); the result of the
  // last step run.
  bool startUpgrade();
  // Downloads the archive, of at most `maxBytes`, into a new temporary folder. On
  // failure nothing of the folder remains.
  bool downloadPackage(uint64_t maxBytes = UPGRADE_PACKAGE_CAP);
  // Unpacks the downloaded archive (which is then deleted), checks the package's
  // signature and starts the installer. False when the archive does not unpack,
  // holds no package, the package's signature is not the vendor's or the installer
  // cannot be started.
  bool unpackAndRun();

  const std::string& downloadUrl() const { return downloadUrl_; }

 private:
  // The package to install, or empty when the archive held none.
  std::string findPackage() const;
  // Drops the temporary folder and everything in it.
  void removeTempDir();

  std::string downloadUrl_;
  std::string tempDir_;
  std::string archivePath_;
  long transferTimeoutSeconds_;
  std::string caFile_;
};

}  // namespace qvp

#pragma once

#include <string>

namespace qvp {

class OptionsStore;

// Upgrades the agent from the archive the management server names. This build
// cannot upgrade itself: it builds the archive's address and then reports that
// the download failed.
class QvpUpgrader {
 public:
  // `path` is the server's folder of the archive.
  QvpUpgrader(const std::string& path, OptionsStore& options);

  bool startUpgrade();
  bool downloadPackage();
  bool unpackAndRun();

  const std::string& downloadUrl() const { return downloadUrl_; }

 private:
  std::string downloadUrl_;
  std::string tempDir_;
  std::string archivePath_;
};

}  // namespace qvp

#include "support/TempRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "src/util/Logger.h"
#include "support/FileProbes.h"

namespace qvp_test {

void makeDirectories(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

TempRoot::TempRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvp-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  char* current = getcwd(nullptr, 0);
  if (current != nullptr) {
    previousDirectory_ = current;
    free(current);
  }
  // The folders every system has, as the agent expects them.
  makeDirectories(dir_ + "/tmp");
  makeDirectories(dir_ + "/var/log");
  setenv("QVP_ROOT", dir_.c_str(), 1);
  if (getenv("CUPS_SERVER") == nullptr) {
    setenv("CUPS_SERVER", (dir_ + "/var/run/cupsd.sock").c_str(), 1);
    ownsCupsServer_ = true;
  }
  qvp::detail::destroyLogger();
}

TempRoot::~TempRoot() {
  qvp::detail::destroyLogger();
  unsetenv("QVP_ROOT");
  if (ownsCupsServer_) unsetenv("CUPS_SERVER");
  if (!previousDirectory_.empty()) {
    // When the folder is gone too, the next test starts from wherever it is.
    [[maybe_unused]] const int moved = chdir(previousDirectory_.c_str());
  }
  removeTree(dir_);
}

std::string TempRoot::path(const std::string& absolutePath) const { return dir_ + absolutePath; }

void TempRoot::writeFile(const std::string& absolutePath, const std::string& content, int mode) const {
  const std::string full = path(absolutePath);
  makeDirectories(full.substr(0, full.rfind('/')));
  std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
  chmod(full.c_str(), mode);
}

std::string TempRoot::readFile(const std::string& absolutePath) const {
  return qvp_test::contentOf(path(absolutePath));
}

bool TempRoot::exists(const std::string& absolutePath) const { return access(path(absolutePath).c_str(), F_OK) == 0; }

std::string TempRoot::enableLog() const {
  writeFile("/var/log/qvpclient.log", "");
  return path("/var/log/qvpclient.log");
}

}  // namespace qvp_test

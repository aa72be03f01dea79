#pragma once

#include <string>

namespace qvp_test {

// A private platform root for one test: a fresh folder that QVP_ROOT points to
// while the object lives. The folder and everything in it is removed afterwards,
// and the logger is closed so the next test opens its own log. Unless the test
// chose a printing system of its own, CUPS_SERVER names a scheduler socket below
// the root that does not exist, so that neither the test nor a daemon it starts
// changes the printers of the computer running the tests.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // `absolutePath` as the agent sees it ("/var/log/x") placed below the root.
  std::string path(const std::string& absolutePath) const;
  // Writes a file below the root, creating its folders.
  void writeFile(const std::string& absolutePath, const std::string& content, int mode = 0644) const;
  std::string readFile(const std::string& absolutePath) const;
  bool exists(const std::string& absolutePath) const;
  // Creates the daemon's log file so that logging is on.
  std::string enableLog() const;
  std::string logText() const { return readFile("/var/log/qvpclient.log"); }

 private:
  std::string dir_;
  bool ownsCupsServer_ = false;
  // Where the process was when the root was made: the engine's file classifier
  // moves into its resources for good, and a later test (or a child process it
  // starts) must not find itself in a folder that no longer exists.
  std::string previousDirectory_;
};

// Creates every folder of `path` (like mkdir -p).
void makeDirectories(const std::string& path);
// Removes a folder tree.
void removeTree(const std::string& path);

}  // namespace qvp_test

#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/util/FileDescriptor.h"

namespace qvp {

// Opens the files a data-at-rest job discovered, each below the location it was
// found under, the way discovery reached it: the location from "/" through
// links that root owns only, every folder below it without following a link.
// A user who swaps a folder for a link after discovery sends no open elsewhere.
//
// A job reads many files of each folder, one folder after the other: each
// location is opened once for the job, and the folder of the files being read
// stays open while its files are opened in it, instead of walking from "/" for
// every file.
class ScanJobFolders {
 public:
  ScanJobFolders() = default;
  ScanJobFolders(const ScanJobFolders&) = delete;
  ScanJobFolders& operator=(const ScanJobFolders&) = delete;

  // Opens the regular file `path` (read-only, not through a link) below the
  // deepest of `roots` that holds it, with its status in `status`. -1 with
  // errno when it lies below none of them, its location cannot be reached
  // safely, or it cannot be opened so; each refusal is logged.
  int openFile(const std::string& path, const std::vector<std::string>& roots, struct stat& status);

 private:
  // A location as the job opened it, once.
  struct Location {
    FileDescriptor folder{-1};
    int error = 0;
  };
  Location& location(const std::string& base);

  std::map<std::string, std::unique_ptr<Location>> locations_;
  // The folder of the files being read: its location, its path below it, and
  // the folder itself while it is open.
  const Location* folderLocation_ = nullptr;
  std::string folderPath_;
  FileDescriptor folder_{-1};
};

}  // namespace qvp

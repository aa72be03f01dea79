#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <string>
#include <vector>

namespace cf {

// Blocked file-name endings (".exe", "secret.docx"). The policy loader hands
// them over lower-cased; a path is blocked when its lower-cased form ends with
// one of them. Scanning threads read the list while a policy load replaces it.
class FileBlacklist {
 public:
  // Replaces the whole list with `names`, repeats left out.
  void setBlacklistedFilesList(const std::vector<std::string>& names);
  void resetBlacklistedFilesList();
  // True when the lower-cased `path` ends with an entry; the first such entry
  // goes to `match`, which is left alone otherwise.
  bool shouldBlockFile(std::string path, std::string& match) const;

 private:
  mutable boost::shared_mutex lock_;
  std::vector<std::string> names_;
};

}  // namespace cf

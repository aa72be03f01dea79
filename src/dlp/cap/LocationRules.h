#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <string>
#include <vector>

namespace cf {

// White-listed folders, whose files are let through unscanned, and black-listed
// folders, whose files are blocked. The policy loader hands the folders over
// lower-cased with '/' as separator. Scanning threads read both lists while a
// policy load replaces them.
class LocationRules {
 public:
  // Each replaces the whole list with `folders`, repeats left out.
  void setWhitelistedLocations(const std::vector<std::string>& folders);
  void setBlacklistedLocations(const std::vector<std::string>& folders);
  void resetWhitelistedLocations();
  void resetBlacklistedLocations();

  // True when the folder of `path` (up to its last '/', lower-cased) matches an
  // entry of the black list (`blacklisted`) or of the white list. An entry
  // matches the end of the folder, or, with `includeSubfolders`, any part of
  // it, so that it also covers the folders below it.
  bool checkLocation(const std::string& path, bool blacklisted, bool includeSubfolders) const;

 private:
  mutable boost::shared_mutex lock_;
  std::vector<std::string> whitelisted_;
  std::vector<std::string> blacklisted_;
};

}  // namespace cf

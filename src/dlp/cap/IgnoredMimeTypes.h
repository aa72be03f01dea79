#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <string>
#include <vector>

namespace cf {

// MIME types whose files are never scanned. Scanning threads read the list
// while a policy load replaces it.
class IgnoredMimeTypes {
 public:
  // Replaces the whole list with `types`, repeats left out.
  void setIgnoredMimesList(const std::vector<std::string>& types);
  void resetIgnoredMimesList();
  // False when `mimeType` is on the list (exact, case-sensitive); true
  // otherwise, also with an empty list.
  bool shouldScanMimeType(const std::string& mimeType) const;
  // Whether a listed type is a text type ("text/...").
  bool namesTextTypes() const;
  // Whether one of `types` (sorted) is listed.
  bool listsAnyOf(const std::vector<std::string>& types) const;

 private:
  mutable boost::shared_mutex lock_;
  std::vector<std::string> types_;
};

}  // namespace cf

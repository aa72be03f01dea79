#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cf {

// Files exempt from content scanning wherever they lie: a file whose base name
// is listed with the MD5 of its content (32 lower-case hexadecimal digits) is
// never scanned. A name may be listed with several hashes. Safe from any
// thread: lookups share the lock, changes take it alone.
class WhitelistedCapFile {
 public:
  // A base name and a content hash.
  using FileHash = std::pair<std::string, std::string>;

  // Adds the (name, hash) pairs that are not listed yet; the list is not
  // emptied first.
  void setWhitelistContainer(const std::vector<FileHash>& files);
  // Empties the list.
  void resetWhitelistedFiles();

  // True when the base name of `path` is listed with the content hash of the
  // file: `hash` when it is given and not empty, else the MD5 of the file open
  // as `descriptor` when one is given, else of the file at `path` (`size` is
  // handed to the digest routine). A file whose name is not listed is not read.
  // A path without '/' is never exempt.
  bool fileIsWhitelisted(const std::string& path, unsigned long size, const std::string* hash,
                         int descriptor = -1) const;

  std::size_t size() const;

 private:
  mutable boost::shared_mutex lock_;
  std::multimap<std::string, std::string> files_;
};

}  // namespace cf

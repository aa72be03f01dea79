#pragma once

namespace qvp {

// The authorised-files list. This build keeps no list, so there is nothing to save.
class FileWhiteList {
 public:
  void save() {}
};

}  // namespace qvp

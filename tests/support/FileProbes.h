#pragma once
// What tests ask of files at absolute paths: their content, whether anything
// stands at a path, and how much a folder holds.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qvp_test {

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// True when an entry stands at `path`, a symbolic link to nothing included.
inline bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// How many entries the folder `folder` holds; 0 when it cannot be read.
inline size_t entriesIn(const std::string& folder) {
  std::error_code ignored;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
       it.increment(ignored)) {
    ++count;
  }
  return count;
}

}  // namespace qvp_test

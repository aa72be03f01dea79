#pragma once
// What tests ask of files at absolute paths: their content, and whether anything
// stands at a path.

#include <sys/stat.h>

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

}  // namespace qvp_test

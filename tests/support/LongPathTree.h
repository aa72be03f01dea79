#pragma once
// A file below a path longer than PATH_MAX, for code that must reach such
// files relative to their folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qvp_test {

// A chain of folders with 250-byte names, made and removed relative to each
// other's descriptors, since its full path is too long for any path call.
class LongPathTree {
 public:
  explicit LongPathTree(const std::string& base) : base_(base) {
    int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    path_ = base;
    for (int level = 0; level < LEVELS; ++level) {
      const std::string name = std::string(250, static_cast<char>('a' + level));
      EXPECT_EQ(0, mkdirat(folder, name.c_str(), 0700));
      const int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
      close(folder);
      folder = child;
      names_.push_back(name);
      path_ += "/" + name;
    }
    const int file = openat(folder, "deep.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(7, write(file, "content", 7));
    const timespec times[2] = {{1551967509, 0}, {1551967509, 0}};
    EXPECT_EQ(0, futimens(file, times));
    close(file);
    close(folder);
    path_ += "/deep.txt";
  }
  ~LongPathTree() {
    std::vector<int> folders = {open(base_.c_str(), O_RDONLY | O_DIRECTORY)};
    for (const std::string& name : names_) folders.push_back(openat(folders.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    unlinkat(folders.back(), "deep.txt", 0);
    for (size_t level = names_.size(); level > 0; --level) {
      close(folders[level]);
      unlinkat(folders[level - 1], names_[level - 1].c_str(), AT_REMOVEDIR);
    }
    close(folders[0]);
  }
  const std::string& filePath() const { return path_; }

 private:
  static constexpr int LEVELS = 20;
  std::string base_;
  std::vector<std::string> names_;
  std::string path_;
};

}  // namespace qvp_test

#pragma once
// Another program holding a file: a child process that opens it (or maps it)
// and keeps it until the test releases it, as an editor, a logger or a
// database keeps a file it writes to.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace qvp_test {

// A child that takes hold of something, tells the test whether it could, and
// on release gets whatever text the test hands over.
class HoldingChild {
 public:
  // `takeHold` runs in the child and tells whether it took hold; `onRelease`
  // runs there with the text handed over and gives the child's exit code.
  HoldingChild(const std::function<bool()>& takeHold, const std::function<int(const std::string& text)>& onRelease) {
    int ready[2];
    if (pipe(ready) != 0) return;
    if (pipe(release_) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      char byte = takeHold() ? 'y' : 'n';
      (void)!write(ready[1], &byte, 1);
      std::string text;
      while (read(release_[0], &byte, 1) == 1) text += byte;
      _exit(onRelease(text));
    }
    close(ready[1]);
    close(release_[0]);
    char byte = 'n';
    held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  ~HoldingChild() { release(); }

  pid_t pid() const { return pid_; }
  bool held() const { return held_; }

  // Lets the child end, handing it `text`. Whether it took all of it and
  // ended well.
  bool release(const std::string& text = std::string()) {
    if (release_[1] < 0) return false;
    // No child, no reader: nothing is written into the pipe.
    const bool handed =
        pid_ > 0 && write(release_[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(release_[1]);
    release_[1] = -1;
    int status = 0;
    const bool ended = pid_ > 0 && waitpid(pid_, &status, 0) == pid_;
    return handed && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

// A child that opens `path` with `flags` and keeps its descriptor; on release
// it writes the text handed over (when there is any) through that descriptor.
class FileHolder {
 public:
  FileHolder(const std::string& path, int flags)
      : child_([&] { return (held_ = open(path.c_str(), flags)) >= 0; },
               [this](const std::string& text) {
                 return text.empty() || write(held_, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                            ? 0
                            : 1;
               }) {}

  pid_t pid() const { return child_.pid(); }
  bool opened() const { return child_.held(); }
  bool release(const std::string& text = std::string()) { return child_.release(text); }

 private:
  // The child's descriptor (meaningful in the child only).
  int held_ = -1;
  HoldingChild child_;
};

// A child that maps the whole of `path` (opened with `flags`) with
// `protection` and `sharing`, and closes its descriptor, as a database or an
// editor does; on release it stores the text handed over at the start of the
// mapping (made writable first), without ever opening the file again.
class FileMapper {
 public:
  FileMapper(const std::string& path, int flags, int protection, int sharing)
      : child_(
            [&] {
              const int descriptor = open(path.c_str(), flags);
              struct stat status;
              if (descriptor < 0 || fstat(descriptor, &status) != 0 || status.st_size == 0) return false;
              length_ = static_cast<size_t>(status.st_size);
              mapping_ = mmap(nullptr, length_, protection, sharing, descriptor, 0);
              close(descriptor);
              return mapping_ != MAP_FAILED;
            },
            [this](const std::string& text) {
              if (text.empty()) return 0;
              if (text.size() > length_ || mprotect(mapping_, length_, PROT_READ | PROT_WRITE) != 0) return 1;
              memcpy(mapping_, text.data(), text.size());
              return 0;
            }) {}

  pid_t pid() const { return child_.pid(); }
  bool mapped() const { return child_.held(); }
  bool release(const std::string& text = std::string()) { return child_.release(text); }

 private:
  // The child's mapping (meaningful in the child only).
  void* mapping_ = MAP_FAILED;
  size_t length_ = 0;
  HoldingChild child_;
};

}  // namespace qvp_test

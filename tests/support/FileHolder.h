#pragma once
// Another program holding a file open: a child process that opens it and keeps
// its descriptor until the test releases it, as an editor or a logger keeps a
// file it writes to.

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qvp_test {

class FileHolder {
 public:
  // Opens `path` with `flags` in a new child; opened() tells whether it could.
  FileHolder(const std::string& path, int flags) {
    int ready[2];
    if (pipe(ready) != 0) return;
    if (pipe(release_) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    const char* name = path.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      const int held = open(name, flags);
      char byte = held >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &byte, 1);
      // Whatever the test hands over on release is written through the
      // descriptor held all along.
      std::string text;
      while (read(release_[0], &byte, 1) == 1) text += byte;
      _exit(text.empty() || write(held, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(ready[1]);
    close(release_[0]);
    char byte = 'n';
    opened_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  ~FileHolder() { release(); }

  pid_t pid() const { return pid_; }
  bool opened() const { return opened_; }

  // Lets the child end, writing `text` (when there is any) through the
  // descriptor it held first. Whether it wrote all of it and ended well.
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
  bool opened_ = false;
};

}  // namespace qvp_test

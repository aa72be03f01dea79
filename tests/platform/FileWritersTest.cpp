#include <FileWriters.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace {

// A child that holds `path` open with `flags` until it is destroyed.
class Holder {
 public:
  Holder(const std::string& path, int flags) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    const char* name = path.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      const int held = open(name, flags);
      const char byte = held >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &byte, 1);
      char ignored;
      (void)!read(release_[0], &ignored, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char byte = 'n';
    opened_ = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  ~Holder() {
    close(release_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool opened() const { return opened_; }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool opened_ = false;
};

std::vector<pid_t> writersOf(int descriptor) {
  pid_t writers[16];
  const int count = file_writing_processes(descriptor, writers, 16);
  EXPECT_GE(count, 0);
  std::vector<pid_t> found(writers, writers + std::max(0, std::min(count, 16)));
  std::sort(found.begin(), found.end());
  return found;
}

// The processes that hold a file open for writing are found whatever its name
// has become; readers are not.
TEST(FileWriters, FindsTheProcessesThatHoldTheFileOpenForWriting) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/held.txt");
  root.writeFile("/held.txt", "held");
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(writersOf(descriptor), std::vector<pid_t>{}) << "the caller's own reading descriptor";

  const struct {
    const char* name;
    int flags;
    bool writes;
  } cases[] = {
      {"reader", O_RDONLY, false},
      {"appender", O_WRONLY | O_APPEND, true},
      {"reader and writer", O_RDWR, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder(path, c.flags);
    ASSERT_TRUE(holder.opened());
    EXPECT_EQ(writersOf(descriptor), c.writes ? std::vector<pid_t>{holder.pid()} : std::vector<pid_t>{});
  }

  // A writer of the file under no name at all, and this process writing too.
  Holder writer(path, O_WRONLY | O_APPEND);
  ASSERT_TRUE(writer.opened());
  ASSERT_EQ(unlink(path.c_str()), 0);
  const int own = openat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(descriptor)).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  std::vector<pid_t> expected = {writer.pid(), getpid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(writersOf(descriptor), expected);
  pid_t room[1];
  EXPECT_EQ(file_writing_processes(descriptor, room, 1), 2) << "the count, even past the room given";
  close(own);
  close(descriptor);
}

TEST(FileWriters, ADescriptorThatIsNoFileCannotBeAnswered) {
  pid_t writers[4];
  EXPECT_EQ(file_writing_processes(-1, writers, 4), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

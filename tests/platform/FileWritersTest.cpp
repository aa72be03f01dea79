#include <FileWriters.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FileHolder.h"
#include "support/TempRoot.h"

namespace {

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
    qvp_test::FileHolder holder(path, c.flags);
    ASSERT_TRUE(holder.opened());
    EXPECT_EQ(writersOf(descriptor), c.writes ? std::vector<pid_t>{holder.pid()} : std::vector<pid_t>{});
  }

  // A writer of the file under no name at all, and this process writing too.
  qvp_test::FileHolder writer(path, O_WRONLY | O_APPEND);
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

// A process that mapped the file shared and closed its descriptor writes to it
// through the mapping: a writer, as long as its mapping can reach the file.
TEST(FileWriters, FindsTheProcessesThatMapTheFileSharedForWriting) {
  qvp_test::TempRoot root;
  const std::string path = root.path("/mapped.db");
  root.writeFile("/mapped.db", std::string(8192, 'd'));
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const struct {
    const char* name;
    int flags;
    int protection;
    int sharing;
    bool writes;
  } cases[] = {
      {"shared and writable", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED, true},
      {"shared, read-only for now, of a file open for writing", O_RDWR, PROT_READ, MAP_SHARED, true},
      {"shared, of a file open for reading", O_RDONLY, PROT_READ, MAP_SHARED, false},
      {"private and writable", O_RDONLY, PROT_READ | PROT_WRITE, MAP_PRIVATE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvp_test::FileMapper mapper(path, c.flags, c.protection, c.sharing);
    ASSERT_TRUE(mapper.mapped());
    EXPECT_EQ(writersOf(descriptor), c.writes ? std::vector<pid_t>{mapper.pid()} : std::vector<pid_t>{});
    // What each one stores: only a writer's reaches the file.
    mapper.release("stored");
    EXPECT_EQ(root.readFile("/mapped.db").substr(0, 6), c.writes ? "stored" : "dddddd");
    if (c.writes) root.writeFile("/mapped.db", std::string(8192, 'd'));
  }
  close(descriptor);
}

TEST(FileWriters, ADescriptorThatIsNoFileCannotBeAnswered) {
  pid_t writers[4];
  EXPECT_EQ(file_writing_processes(-1, writers, 4), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

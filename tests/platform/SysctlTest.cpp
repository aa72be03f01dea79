#include <gtest/gtest.h>
#include <libproc.h>
#include <mach-o/dyld.h>
#include <sys/sysctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"

namespace {

std::vector<kinfo_proc> readProcessTable() {
  int mib[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  size_t size = 0;
  EXPECT_EQ(sysctl(mib, 4, nullptr, &size, nullptr, 0), 0);
  std::vector<kinfo_proc> table(size / sizeof(kinfo_proc) + 16);
  size = table.size() * sizeof(kinfo_proc);
  EXPECT_EQ(sysctl(mib, 4, table.data(), &size, nullptr, 0), 0);
  table.resize(size / sizeof(kinfo_proc));
  return table;
}

TEST(ProcessTable, ListsThisProcessWithItsShortNameAndUser) {
  char path[PROC_PIDPATHINFO_MAXSIZE];
  uint32_t length = sizeof(path);
  ASSERT_EQ(_NSGetExecutablePath(path, &length), 0);
  const std::string executable = path;
  const std::string shortName = executable.substr(executable.rfind('/') + 1).substr(0, MAXCOMLEN);

  bool found = false;
  for (const kinfo_proc& process : readProcessTable()) {
    if (process.kp_proc.p_pid != getpid()) continue;
    found = true;
    EXPECT_EQ(std::string(process.kp_proc.p_comm), shortName);
    EXPECT_EQ(process.kp_eproc.e_ucred.cr_uid, geteuid());
    EXPECT_EQ(process.kp_eproc.e_ppid, getppid());
  }
  EXPECT_TRUE(found);

  char byPid[PROC_PIDPATHINFO_MAXSIZE];
  EXPECT_GT(proc_pidpath(getpid(), byPid, sizeof(byPid)), 0);
  EXPECT_EQ(std::string(byPid), executable);
}

TEST(ProcessTable, TooSmallBufferAsksForMore) {
  int mib[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  kinfo_proc one;
  size_t size = sizeof(one) / 2;
  EXPECT_EQ(sysctl(mib, 4, &one, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(ProcessTable, UnknownProcessHasNoPath) {
  char path[PROC_PIDPATHINFO_MAXSIZE];
  EXPECT_EQ(proc_pidpath(999999999, path, sizeof(path)), 0);
}

TEST(KernelRelease, ReportsTheConfiguredDarwinRelease) {
  int mib[] = {CTL_KERN, KERN_OSRELEASE};
  char release[32];
  size_t size = sizeof(release);
  ASSERT_EQ(sysctl(mib, 2, release, &size, nullptr, 0), 0);
  EXPECT_STREQ(release, "19.6.0");

  qvp_platform::setKernelRelease(nullptr);
  size = sizeof(release);
  EXPECT_EQ(sysctl(mib, 2, release, &size, nullptr, 0), -1);
  qvp_platform::setKernelRelease("19.6.0");
}

}  // namespace

namespace {

bool readOneProcess(pid_t pid, kinfo_proc& record, size_t& size) {
  int mib[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  size = sizeof(record);
  return sysctl(mib, 4, &record, &size, nullptr, 0) == 0;
}

bool waitUntilEnded(pid_t pid, kinfo_proc& record) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    size_t size = 0;
    if (readOneProcess(pid, record, size) && size == sizeof(record) && record.kp_proc.p_stat == SZOMB) return true;
    usleep(10 * 1000);
  }
  return false;
}

// A start time names one process: a later process differs, the same one stays.
TEST(ProcessTable, OneProcessByIdWithItsStartTimeAndState) {
  kinfo_proc self;
  size_t size = 0;
  ASSERT_TRUE(readOneProcess(getpid(), self, size));
  ASSERT_EQ(size, sizeof(self));
  EXPECT_EQ(self.kp_proc.p_pid, getpid());
  EXPECT_EQ(self.kp_proc.p_stat, SRUN);
  const time_t now = time(nullptr);
  EXPECT_LE(self.kp_proc.p_starttime.tv_sec, now);
  EXPECT_GT(self.kp_proc.p_starttime.tv_sec, now - 24 * 3600) << "the test started today";

  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until its parent waits for it the ended child is still there, as ended.
  kinfo_proc ended;
  ASSERT_TRUE(waitUntilEnded(child, ended));
  EXPECT_EQ(ended.kp_proc.p_stat, SZOMB);
  EXPECT_FALSE(ended.kp_proc.p_starttime.tv_sec == self.kp_proc.p_starttime.tv_sec &&
               ended.kp_proc.p_starttime.tv_usec == self.kp_proc.p_starttime.tv_usec);
  waitpid(child, nullptr, 0);

  kinfo_proc again;
  ASSERT_TRUE(readOneProcess(getpid(), again, size));
  EXPECT_EQ(again.kp_proc.p_starttime.tv_sec, self.kp_proc.p_starttime.tv_sec);
  EXPECT_EQ(again.kp_proc.p_starttime.tv_usec, self.kp_proc.p_starttime.tv_usec);

  kinfo_proc none;
  ASSERT_TRUE(readOneProcess(child, none, size)) << "no such process is an empty answer";
  EXPECT_EQ(size, 0u);
}

}  // namespace

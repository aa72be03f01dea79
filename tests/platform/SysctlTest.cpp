#include <gtest/gtest.h>
#include <libproc.h>
#include <mach-o/dyld.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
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

#include "src/util/OpenAsUser.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "src/util/SafeOpen.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

namespace {

using qvp::file_util::FileKind;
using qvp::file_util::openRegularFileAsUser;
using qvp_test::HostileFile;
using qvp_test::TempRoot;

// The user a local request comes from in these tests.
const uid_t USER = 65534;
const gid_t USER_GROUP = 65534;
const size_t CAP = 4096;

// A private root that the user may walk through (its folders 0755), with the log on.
struct Files {
  Files() {
    root.enableLog();
    chmod(root.dir().c_str(), 0755);
  }
  // A file below the root with `mode`, owned by `owner`:`group`; its path.
  std::string file(const std::string& name, int mode, uid_t owner = 0, gid_t group = 0) const {
    root.writeFile(name, "content of " + name, mode);
    const std::string path = root.path(name);
    EXPECT_EQ(chown(path.c_str(), owner, group), 0) << path;
    EXPECT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
    return path;
  }
  std::string log() const { return root.logText(); }

  TempRoot root;
};

std::string contentOf(int descriptor) {
  std::string content;
  EXPECT_TRUE(qvp::file_util::readOpenFileWhole(descriptor, 1 << 20, content));
  return content;
}

// The time one open took, and what it gave.
struct Opened {
  int descriptor;
  int error;
  std::chrono::milliseconds took;
};

Opened openTimed(const std::string& path, uid_t uid, struct stat* status = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  errno = 0;
  const int descriptor = openRegularFileAsUser(path, uid, status);
  const int error = errno;
  return {descriptor, error,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

bool runsAsRoot() { return geteuid() == 0; }

TEST(OpenAsUser, OpensWhatTheUserMayReadAndRefusesTheRest) {
  if (!runsAsRoot()) GTEST_SKIP() << "taking another user's rights needs root";
  Files files;
  qvp_test::makeDirectories(files.root.path("/private/root"));
  chmod(files.root.path("/private/root").c_str(), 0700);
  const struct {
    const char* name;
    std::string path;
    uid_t uid;
    int error;  // 0: opened
  } cases[] = {
      {"the user's own file", files.file("/Users/nobody/own.txt", 0600, USER, USER_GROUP), USER, 0},
      {"a file every user may read", files.file("/shared/notes.txt", 0644), USER, 0},
      {"a file of the user's primary group", files.file("/shared/group.txt", 0640, 0, USER_GROUP), USER, 0},
      {"root's private file", files.file("/shared/secret.txt", 0600), USER, EACCES},
      {"a readable file in root's private folder", files.file("/private/root/open.txt", 0644), USER, EACCES},
      {"a file of another group", files.file("/shared/staff.txt", 0640, 0, 0), USER, EACCES},
      {"a missing file", files.root.path("/shared/missing.txt"), USER, ENOENT},
      {"root opens its private file itself", files.file("/shared/root.txt", 0600), 0, 0},
  };
  for (const auto& c : cases) {
    struct stat status;
    const Opened opened = openTimed(c.path, c.uid, &status);
    if (c.error == 0) {
      ASSERT_GE(opened.descriptor, 0) << c.name << ": errno " << opened.error << "\n" << files.log();
      EXPECT_EQ(contentOf(opened.descriptor), "content of " + c.path.substr(files.root.dir().size())) << c.name;
      EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
      EXPECT_NE(fcntl(opened.descriptor, F_GETFD) & FD_CLOEXEC, 0) << c.name;
      close(opened.descriptor);
    } else {
      EXPECT_EQ(opened.descriptor, -1) << c.name;
      EXPECT_EQ(opened.error, c.error) << c.name;
    }
  }
  const std::string log = files.log();
  EXPECT_NE(log.find("WARN   Refused to open " + files.root.path("/shared/secret.txt") +
                     " as user 65534, errno: 13, Permission denied"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("missing.txt"), std::string::npos) << "a missing file is not logged\n" << log;
  EXPECT_EQ(log.find("notes.txt"), std::string::npos) << log;
}

struct HostileCase {
  HostileFile kind;
  int error;
  const char* warned;  // what the WARN line says
};

class OpenAsUserRefuses : public ::testing::TestWithParam<HostileCase> {};

TEST_P(OpenAsUserRefuses, HostileFilesQuicklyWithAWarnLine) {
  if (!runsAsRoot()) GTEST_SKIP() << "taking another user's rights needs root";
  Files files;
  const std::string path = qvp_test::makeHostileFile(GetParam().kind, files.root.path("/Volumes/STICK"), "sub/file.txt",
                                                     files.root.path("/private/root"), CAP);
  const Opened opened = openTimed(path, USER);
  EXPECT_EQ(opened.descriptor, -1);
  EXPECT_EQ(opened.error, GetParam().error);
  EXPECT_LT(opened.took, std::chrono::seconds(1));
  const std::string log = files.log();
  EXPECT_NE(log.find("WARN   Refused to open " + path + " as user 65534" + GetParam().warned), std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    HostileKinds, OpenAsUserRefuses,
    ::testing::Values(HostileCase{HostileFile::FIFO, EINVAL, ": it is a FIFO, not a regular file"},
                      HostileCase{HostileFile::DEVICE, EINVAL, ": it is a device, not a regular file"},
                      HostileCase{HostileFile::FOLDER, EINVAL, ": it is a folder, not a regular file"},
                      HostileCase{HostileFile::LINK_TO_SECRET, EINVAL, ": it is a link, not a regular file"},
                      // The swapped level leads to root's file, which the user may not read.
                      HostileCase{HostileFile::SWAPPED_FOLDER, EACCES, ", errno: 13, Permission denied"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
      return std::string(qvp_test::hostileFileName(info.param.kind));
    });

TEST(OpenAsUser, AnUnknownUserIsRefused) {
  if (!runsAsRoot()) GTEST_SKIP() << "taking another user's rights needs root";
  Files files;
  const uid_t unknown = 3999999;
  ASSERT_EQ(getpwuid(unknown), nullptr);
  const std::string path = files.file("/shared/notes.txt", 0644);
  const Opened opened = openTimed(path, unknown);
  EXPECT_EQ(opened.descriptor, -1);
  EXPECT_EQ(opened.error, ESRCH);
  EXPECT_NE(files.log().find("WARN   Refused to open " + path + " for user 3999999: the user is unknown"),
            std::string::npos)
      << files.log();
}

// A user who is listed as a member of a group other than their own, and that group.
struct Membership {
  std::string user;
  uid_t uid = 0;
  gid_t group = 0;
};

bool findMembership(Membership& found) {
  setgrent();
  bool any = false;
  while (const group* entry = getgrent()) {
    for (char** member = entry->gr_mem; member != nullptr && *member != nullptr && !any; ++member) {
      const passwd* user = getpwnam(*member);
      if (user == nullptr || user->pw_uid == 0 || user->pw_gid == entry->gr_gid) continue;
      found.user = *member;
      found.uid = user->pw_uid;
      found.group = entry->gr_gid;
      any = true;
    }
    if (any) break;
  }
  endgrent();
  return any;
}

TEST(OpenAsUser, GroupsTheUserIsListedInCount) {
  if (!runsAsRoot()) GTEST_SKIP() << "taking another user's rights needs root";
  Membership membership;
  if (!findMembership(membership)) GTEST_SKIP() << "no user of this system is listed in another group";
  Files files;
  const std::string path = files.file("/shared/team.txt", 0640, 0, membership.group);
  const Opened opened = openTimed(path, membership.uid);
  ASSERT_GE(opened.descriptor, 0) << membership.user << " in group " << membership.group << "\n" << files.log();
  EXPECT_EQ(contentOf(opened.descriptor), "content of /shared/team.txt");
  close(opened.descriptor);
}

// In the child: an open that never returns, as on a file system that holds it.
int neverAnswer(const char*, struct stat*, FileKind*) {
  for (;;) pause();
}

// Restores the open step and the time limit at the end of a test.
struct HangingOpen {
  explicit HangingOpen(std::chrono::milliseconds timeout) {
    qvp::file_util::setOpenAsUserStepForTesting(&neverAnswer);
    qvp::file_util::setOpenAsUserTimeoutForTesting(timeout);
  }
  ~HangingOpen() {
    qvp::file_util::setOpenAsUserStepForTesting(nullptr);
    qvp::file_util::setOpenAsUserTimeoutForTesting(std::chrono::milliseconds(2000));
  }
};

TEST(OpenAsUser, AChildThatDoesNotAnswerIsKilledAndReaped) {
  if (!runsAsRoot()) GTEST_SKIP() << "taking another user's rights needs root";
  Files files;
  const std::string path = files.file("/shared/notes.txt", 0644);
  {
    const HangingOpen hanging(std::chrono::milliseconds(100));
    const Opened opened = openTimed(path, USER);
    EXPECT_EQ(opened.descriptor, -1);
    EXPECT_EQ(opened.error, ETIMEDOUT);
    EXPECT_LT(opened.took, std::chrono::seconds(1));
  }
  EXPECT_NE(files.log().find("WARN   Refused to open " + path + " as user 65534: no answer within 100 ms"),
            std::string::npos)
      << files.log();
  // Nothing is left to reap: the child was waited for.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // The real open is used again afterwards.
  const Opened again = openTimed(path, USER);
  ASSERT_GE(again.descriptor, 0);
  close(again.descriptor);
}

}  // namespace

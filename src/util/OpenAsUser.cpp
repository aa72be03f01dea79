#include "src/util/OpenAsUser.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/util/ConsoleUser.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"
#include "src/util/Process.h"

namespace qvp {
namespace file_util {

namespace {

const std::chrono::milliseconds DEFAULT_TIMEOUT(2000);
// More groups than the database is ever expected to list for one user are left
// out: the child then has fewer rights, never more.
const size_t GROUP_LIST_LIMIT = 65536;

std::atomic<long long> g_timeoutMs{DEFAULT_TIMEOUT.count()};
std::atomic<OpenStep> g_openStep{nullptr};

// Where the child stopped.
enum class ChildStage : int { CREDENTIALS, OPEN };

// What the child sends, with the descriptor when the open succeeded.
struct Answer {
  int error;
  ChildStage stage;
  FileKind refusedKind;
};

// The user's rights, computed before the fork: the child may not allocate.
struct Credentials {
  uid_t uid;
  gid_t primaryGroup;
  const gid_t* groups;
  size_t groupCount;
};

// The primary group first, then every group the database lists the user in, as
// many as a process may hold.
std::vector<gid_t> groupsOf(const std::string& name, gid_t primaryGroup) {
  std::vector<int> listed(16);
  for (;;) {
    int count = static_cast<int>(listed.size());
    if (getgrouplist(name.c_str(), static_cast<int>(primaryGroup), listed.data(), &count) != -1) {
      listed.resize(static_cast<size_t>(std::max(count, 0)));
      break;
    }
    if (listed.size() >= GROUP_LIST_LIMIT) break;
    listed.resize(std::min(GROUP_LIST_LIMIT, std::max(listed.size() * 2, static_cast<size_t>(std::max(count, 0)))));
  }
  std::vector<gid_t> groups;
  groups.push_back(primaryGroup);
  for (const int group : listed) {
    if (static_cast<gid_t>(group) != primaryGroup) groups.push_back(static_cast<gid_t>(group));
  }
  const long processLimit = sysconf(_SC_NGROUPS_MAX);
  if (processLimit > 0 && groups.size() > static_cast<size_t>(processLimit)) {
    groups.resize(static_cast<size_t>(processLimit));
  }
  return groups;
}

// The message that carries an answer over the socket pair, with room for one
// descriptor. Made in the child too: it only clears and points.
struct AnswerMessage {
  explicit AnswerMessage(Answer* answer) {
    memset(&header, 0, sizeof header);
    memset(&control, 0, sizeof control);
    data.iov_base = answer;
    data.iov_len = sizeof *answer;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control.buffer;
    header.msg_controllen = sizeof control.buffer;
  }
  AnswerMessage(const AnswerMessage&) = delete;
  AnswerMessage& operator=(const AnswerMessage&) = delete;

  iovec data;
  msghdr header;
  union {
    char buffer[CMSG_SPACE(sizeof(int))];
    cmsghdr alignment;
  } control;
};

// In the child, between fork and exit: async-signal-safe calls only.

void sendAnswer(int socket, Answer answer, int descriptor) {
  AnswerMessage message(&answer);
  if (descriptor >= 0) {
    cmsghdr* header = CMSG_FIRSTHDR(&message.header);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  } else {
    message.header.msg_control = nullptr;
    message.header.msg_controllen = 0;
  }
  while (sendmsg(socket, &message.header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void runChild(int socket, const char* path, const Credentials& credentials, OpenStep step) {
  // The groups first: once the user id is changed, neither could be changed.
  if (setgroups(static_cast<int>(credentials.groupCount), credentials.groups) != 0 ||
      setgid(credentials.primaryGroup) != 0 || setuid(credentials.uid) != 0) {
    sendAnswer(socket, Answer{errno, ChildStage::CREDENTIALS, FileKind::REGULAR}, -1);
    _exit(1);
  }
  FileKind refusedKind = FileKind::REGULAR;
  const int descriptor = step(path, nullptr, &refusedKind);
  sendAnswer(socket, Answer{descriptor >= 0 ? 0 : errno, ChildStage::OPEN, refusedKind}, descriptor);
  _exit(0);
}

// In the parent.

// Waits for the child's answer until `deadline`. True with the answer (and the
// descriptor it carried, or -1); false with errno (ETIMEDOUT when none came in time).
bool receiveAnswer(int socket, std::chrono::steady_clock::time_point deadline, Answer& answer, int& descriptor) {
  descriptor = -1;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{socket, POLLIN, 0};
    const int ready = poll(&waiting, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    break;
  }
  AnswerMessage message(&answer);
  ssize_t received;
  while ((received = recvmsg(socket, &message.header, 0)) < 0 && errno == EINTR) {
  }
  if (received < 0) return false;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header != nullptr;
       header = CMSG_NXTHDR(&message.header, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len >= CMSG_LEN(sizeof(int))) {
      memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
      fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
  }
  if (received != static_cast<ssize_t>(sizeof answer) || (message.header.msg_flags & MSG_CTRUNC) != 0) {
    // A child that ended without a whole answer.
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
    errno = EIO;
    return false;
  }
  return true;
}

void reap(pid_t child) {
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The opened file, examined again on this side: what arrives must be a regular file.
int checkedDescriptor(int descriptor, const std::string& path, uid_t uid, struct stat* status) {
  struct stat opened;
  if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(descriptor);
    if (ipcRequestRefusalIsLogged()) {
      QLOG_WARN("Refused to open %s as user %u: it is not a regular file", path.c_str(), static_cast<unsigned>(uid));
    }
    errno = EINVAL;
    return -1;
  }
  if (status != nullptr) *status = opened;
  return descriptor;
}

int refused(const std::string& path, uid_t uid, const Answer& answer) {
  const unsigned user = static_cast<unsigned>(uid);
  if (answer.error != ENOENT && !ipcRequestRefusalIsLogged()) {
    // Counted for the user's summary line.
  } else if (answer.stage == ChildStage::CREDENTIALS) {
    QLOG_WARN("Refused to open %s: the rights of user %u could not be taken, errno: %d, %s", path.c_str(), user,
              answer.error, strerror(answer.error));
  } else if (answer.error == EINVAL && answer.refusedKind != FileKind::REGULAR &&
             answer.refusedKind != FileKind::MISSING) {
    QLOG_WARN("Refused to open %s as user %u: it is a %s, not a regular file", path.c_str(), user,
              fileKindName(answer.refusedKind));
  } else if (answer.error != ENOENT) {
    QLOG_WARN("Refused to open %s as user %u, errno: %d, %s", path.c_str(), user, answer.error, strerror(answer.error));
  }
  errno = answer.error;
  return -1;
}

}  // namespace

int openRegularFileAsUser(const std::string& path, uid_t uid, struct stat* status) {
  if (uid == 0) return openRegularFile(path, status);
  const unsigned user = static_cast<unsigned>(uid);
  std::string name;
  unsigned primaryGroup = 0;
  if (!getUserAccount(user, &name, &primaryGroup)) {
    if (ipcRequestRefusalIsLogged()) QLOG_WARN("Refused to open %s for user %u: the user is unknown", path.c_str(), user);
    errno = ESRCH;
    return -1;
  }
  const std::vector<gid_t> groups = groupsOf(name, static_cast<gid_t>(primaryGroup));
  const Credentials credentials{uid, static_cast<gid_t>(primaryGroup), groups.data(), groups.size()};
  const OpenStep configuredStep = g_openStep.load();
  const OpenStep step = configuredStep != nullptr ? configuredStep : &openRegularFileQuietly;
  const std::chrono::milliseconds timeout(g_timeoutMs.load());

  int sockets[2];
  if (!process::makeCloseOnExecSocketPair(sockets)) {
    const int error = errno;
    QLOG_WARN("Failed to open %s as user %u: no socket pair, errno: %d, %s", path.c_str(), user, error,
              strerror(error));
    errno = error;
    return -1;
  }
  const pid_t child = process::forkWithoutProgram();
  if (child == 0) {
    close(sockets[0]);
    runChild(sockets[1], path.c_str(), credentials, step);
  }
  const int forkError = errno;
  close(sockets[1]);
  if (child < 0) {
    close(sockets[0]);
    QLOG_WARN("Failed to open %s as user %u: fork failed, errno: %d, %s", path.c_str(), user, forkError,
              strerror(forkError));
    errno = forkError;
    return -1;
  }

  Answer answer{0, ChildStage::OPEN, FileKind::REGULAR};
  int descriptor = -1;
  const bool answered = receiveAnswer(sockets[0], std::chrono::steady_clock::now() + timeout, answer, descriptor);
  const int error = errno;
  // A child that did not answer in time is ended here; one that answered is
  // about to end by itself.
  if (!answered) kill(child, SIGKILL);
  reap(child);
  close(sockets[0]);
  if (!answered) {
    if (error == ETIMEDOUT) {
      if (ipcRequestRefusalIsLogged()) {
        QLOG_WARN("Refused to open %s as user %u: no answer within %lld ms", path.c_str(), user,
                  static_cast<long long>(timeout.count()));
      }
    } else {
      QLOG_WARN("Failed to open %s as user %u, errno: %d, %s", path.c_str(), user, error, strerror(error));
    }
    errno = error;
    return -1;
  }
  if (descriptor < 0) {
    if (answer.error == 0) answer.error = EIO;
    return refused(path, uid, answer);
  }
  return checkedDescriptor(descriptor, path, uid, status);
}

void setOpenAsUserTimeoutForTesting(std::chrono::milliseconds timeout) { g_timeoutMs = timeout.count(); }

void setOpenAsUserStepForTesting(OpenStep step) { g_openStep = step; }

}  // namespace file_util
}  // namespace qvp

#include "src/base/ipc/IpcServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "src/base/ipc/IpcConnections.h"
#include "src/util/ConsoleUser.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SafeOpen.h"
#include "src/util/SharedFolders.h"
#include "src/util/SocketTimeouts.h"
#include "src/util/TempFiles.h"

namespace qvp {

namespace {

const char* const SERVICE_SOCKET_PATH = "/tmp/qvp-zc239fd3";
const char* const USER_SOCKET_FORMAT = "/tmp/qvp-zc23.s%lu";
const char* const NOTIFIER_SOCKET_FORMAT = "/tmp/qvp-zc23.n%lu";
const size_t SOCKET_NAME_BUFFER_SIZE = 64;

const int LISTEN_BACKLOG = 10;
const mode_t SOCKET_FILE_MODE = 0666;
const size_t REPLY_PIECE_SIZE = 1024;

const std::chrono::milliseconds DEFAULT_TIMEOUT(15000);
std::atomic<long long> g_timeoutMs{DEFAULT_TIMEOUT.count()};
std::atomic<size_t> g_rootRequestLimit{IpcServer::ROOT_REQUEST_LIMIT};
std::atomic<long long> g_nameCheckIntervalMs{IpcServer::NAME_CHECK_INTERVAL.count()};

bool isSameEntry(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Fills `address` with `name` (cut to the path field) and returns the length that
// bind and connect take.
socklen_t makeAddress(const std::string& name, sockaddr_un& address) {
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof(address.sun_path));
  memcpy(address.sun_path, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
}

// The daemon starts tools; they must not inherit its connections and keep a
// client waiting for the end of a reply.
void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// The time-outs of both ends of a connection; 0 or the errno.
int applyTimeouts(int fd) { return setSocketTimeouts(fd, IpcServer::timeout()); }

// Sends all `length` bytes; 0 or the errno of the send that failed. A peer that
// has gone away gives EPIPE rather than a SIGPIPE.
int sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return 0;
}

// Appends what arrives to `text` (when given) until the other side ends its
// writing; 0 or the errno of the receive that failed (EAGAIN on a time-out).
int receiveAll(int fd, std::string* text) {
  char piece[REPLY_PIECE_SIZE];
  for (;;) {
    const ssize_t count = recv(fd, piece, sizeof(piece), 0);
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (text != nullptr) text->append(piece, static_cast<size_t>(count));
  }
}

// Takes the connections waiting on `listening`: a bounded number per round, so
// that a peer that connects again and again does not keep the others waiting.
void acceptWaiting(int listening, IpcConnections& connections) {
  for (int round = 0; round < LISTEN_BACKLOG && connections.acceptsMore(); ++round) {
    const int connection = accept(listening, nullptr, nullptr);
    if (connection < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (error == EINTR || error == ECONNABORTED) continue;
      QLOG_ERROR("accept failed, errno: %d, %s", error, strerror(error));
      return;
    }
    connections.admit(connection);
  }
}

void drainPipe(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof(bytes)) > 0) {
  }
}

// Whether `name` still leads to the socket bound (`bound`).
bool stillLeadsTo(const std::string& name, const struct stat& bound) {
  struct stat found;
  return lstat(name.c_str(), &found) == 0 && isSameEntry(found, bound);
}

// Serves connections on `listening` until `stop` is set, woken by `wakeReadEnd`;
// 0, the errno of a poll that failed, or ENOENT once `name` no longer leads
// to the socket (`bound`): no client reaches it any more. The connections
// still open are closed on return.
int serveUntilStopped(int listening, int wakeReadEnd, const std::atomic<bool>& stop,
                      const IpcServerCallbacks& callbacks, void* userData, const std::string& name,
                      const struct stat& bound) {
  IpcConnections connections(callbacks, userData);
  std::vector<pollfd> watched;
  auto nextNameCheck = std::chrono::steady_clock::now();
  while (!stop) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextNameCheck) {
      if (!stillLeadsTo(name, bound)) {
        QLOG_ERROR("The socket %s no longer leads to the IPC server; it is made again", name.c_str());
        return ENOENT;
      }
      nextNameCheck = now + std::chrono::milliseconds(g_nameCheckIntervalMs.load());
    }
    watched.clear();
    watched.push_back(pollfd{wakeReadEnd, POLLIN, 0});
    // While too many connections wait for a slot, the next ones wait in the
    // listen backlog.
    watched.push_back(pollfd{listening, static_cast<short>(connections.acceptsMore() ? POLLIN : 0), 0});
    const long long untilNameCheck = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(nextNameCheck - now).count() + 1);
    int timeoutMs = connections.addToPollSet(watched);
    if (timeoutMs < 0 || timeoutMs > untilNameCheck) {
      timeoutMs = static_cast<int>(std::min<long long>(untilNameCheck, INT32_MAX));
    }
    if (poll(watched.data(), static_cast<nfds_t>(watched.size()), timeoutMs) < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      QLOG_ERROR("poll failed, errno: %d, %s", error, strerror(error));
      return error;
    }
    if (stop) break;
    if (watched[0].revents != 0) drainPipe(wakeReadEnd);
    connections.serve(watched, 2);
    if (watched[1].revents != 0) acceptWaiting(listening, connections);
  }
  return 0;
}

// The notifier gets the texts only when its socket is a socket of the console
// user's (`found`, not a link: a link could lead to any socket, the daemon's
// own among them) and the listener is the console user too: not root, not a
// socket that another local user put in its place.
int checkNotifierListener(int fd, const std::string& name, const struct stat& found) {
  uid_t listener;
  gid_t group;
  if (getpeereid(fd, &listener, &group) != 0) {
    const int error = errno;
    QLOG_ERROR("getpeereid failed, errno: %d, %s", error, strerror(error));
    return error;
  }
  unsigned consoleUid = 0;
  getConsoleUserName(nullptr, &consoleUid, nullptr);
  if (listener == consoleUid && found.st_uid == consoleUid) return 0;
  QLOG_WARN("Destination socket: %s is served by uid %u and belongs to uid %u, not to the console user (uid %u).",
            name.c_str(), static_cast<unsigned>(listener), static_cast<unsigned>(found.st_uid), consoleUid);
  return EPERM;
}

// Whether the socket at `path` (of status `status`) is one of the daemon's
// user that a listener serves: another daemon's, which must not be taken away.
// A user's socket is never that, whoever serves it.
bool isServedByAnother(const std::string& path, const struct stat& status) {
  if (!S_ISSOCK(status.st_mode) || status.st_uid != geteuid()) return false;
  const FileDescriptor probe(socket(AF_UNIX, SOCK_STREAM, 0));
  if (!probe.valid()) return false;
  // A listener with a full backlog is served too; the probe never waits.
  fcntl(probe.get(), F_SETFL, O_NONBLOCK);
  sockaddr_un address;
  const socklen_t addressLength = makeAddress(path, address);
  if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), addressLength) == 0) return true;
  return errno == EAGAIN || errno == EINPROGRESS;
}

// Binds `listening` to a new random name beside `name` and renames that over
// `name` (trading places with a folder, which then goes): the name is never
// free for another user to take, and whatever another user put there gives
// way. Then `name` must be the socket just bound, of the daemon's user; its
// identity goes to `bound`. 0, or the errno of the step that failed (logged).
int bindAtFixedName(int listening, const std::string& name, struct stat& bound) {
  file_util::FixedName target;
  const FileDescriptor folder(file_util::openParentFolder(name, target.name));
  if (!folder.valid()) {
    const int error = errno;
    QLOG_ERROR("socket folder cannot be opened, errno: %d, %s", error, strerror(error));
    return error;
  }
  target.folder = folder.get();
  target.folderPath = name.substr(0, name.size() - target.name.size() - 1);
  target.subject = "IPC socket";
  const std::string folderPath = name.substr(0, name.size() - target.name.size() - 1);
  std::string made = name + ".XXXXXXXX";
  if (made.size() >= sizeof(sockaddr_un::sun_path)) {
    QLOG_ERROR("bind failed, errno: %d, %s", ENAMETOOLONG, strerror(ENAMETOOLONG));
    return ENAMETOOLONG;
  }
  const bool bindMade = file_util::claimUniqueName(made, [listening](const char* path) {
    sockaddr_un address;
    const socklen_t addressLength = makeAddress(path, address);
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), addressLength) == 0) return true;
    if (errno == EADDRINUSE) errno = EEXIST;
    return false;
  });
  if (!bindMade) {
    const int error = errno;
    QLOG_ERROR("bind failed, errno: %d, %s", error, strerror(error));
    return error;
  }
  const std::string madeName = made.substr(target.folderPath.size() + 1);
  int error = 0;
  // Every local user's programs connect; which of them are served is decided
  // per connection.
  if (fchmodat(target.folder, madeName.c_str(), SOCKET_FILE_MODE, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstatat(target.folder, madeName.c_str(), &bound, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    QLOG_ERROR("chmod failed, errno: %d, %s", error, strerror(error));
  } else if (!file_util::putAtFixedName(target, madeName, S_IFSOCK,
                                        [&folderPath](int, const std::string& entry, const struct stat& status) {
                                          return isServedByAnother(folderPath + "/" + entry, status);
                                        })) {
    error = errno;
    if (error == EEXIST) {
      error = EADDRINUSE;
      QLOG_ERROR("%s is served by another process of user %u; it stays", name.c_str(),
                 static_cast<unsigned>(geteuid()));
    } else {
      QLOG_ERROR("rename of %s to %s failed, errno: %d, %s", made.c_str(), name.c_str(), error, strerror(error));
    }
  }
  if (error != 0) {
    unlinkat(target.folder, madeName.c_str(), 0);
    return error;
  }
  struct stat placed;
  if (fstatat(target.folder, target.name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 || !isSameEntry(placed, bound) ||
      placed.st_uid != geteuid()) {
    QLOG_ERROR("%s is not the socket just bound", name.c_str());
    return EEXIST;
  }
  return 0;
}

// Removes the socket file at `name` when it is still the one bound (`bound`):
// the file exists exactly while the server serves.
void removeIfStill(const std::string& name, const struct stat& bound) {
  struct stat found;
  if (lstat(name.c_str(), &found) != 0 || !isSameEntry(found, bound)) return;
  if (unlink(name.c_str()) != 0) {
    const int error = errno;
    QLOG_ERROR("unlink failed, errno: %d, %s", error, strerror(error));
  }
}

int closeAndReturn(int fd, int error) {
  close(fd);
  return error;
}

void closeSocketIn(int& slot) {
  if (slot >= 0) close(slot);
  slot = -1;
}

}  // namespace

std::string ipcPeerText(const IpcPeer& peer) {
  std::string text = "uid: " + std::to_string(static_cast<unsigned long>(peer.uid));
  if (peer.pid > 0) text += ", pid: " + std::to_string(static_cast<long>(peer.pid));
  return text;
}

IpcServer::IpcServer(ServerType type) : serverType_(type) {}

IpcServer::~IpcServer() {
  closeSocketIn(listeningSocket_);
  closeSocketIn(wakeReadEnd_);
  const int wakeWriteEnd = wakeWriteEnd_.exchange(-1);
  if (wakeWriteEnd >= 0) close(wakeWriteEnd);
}

int IpcServer::makeWakePipe() {
  if (wakeWriteEnd_ >= 0) return 0;
  int ends[2];
  if (pipe(ends) != 0) {
    const int error = errno;
    QLOG_ERROR("pipe failed, errno: %d, %s", error, strerror(error));
    return error;
  }
  // signalStop never blocks on a pipe already full of wake-ups.
  for (const int end : ends) {
    const int error = prepareServingDescriptor(end);
    if (error != 0) {
      QLOG_ERROR("fcntl failed, errno: %d, %s", error, strerror(error));
      close(ends[0]);
      close(ends[1]);
      return error;
    }
  }
  wakeReadEnd_ = ends[0];
  wakeWriteEnd_ = ends[1];
  return 0;
}

int IpcServer::run(const IpcServerCallbacks& callbacks, void* userData) {
  listened_ = false;
  const std::string name = socketNameForServer(serverType_);
  const int pipeError = makeWakePipe();
  if (pipeError != 0) return pipeError;

  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listening < 0) {
    const int error = errno;
    QLOG_ERROR("socket failed, errno: %d, %s", error, strerror(error));
    return error;
  }
  listeningSocket_ = listening;
  // A client that gave up between poll and accept must not block the loop.
  const int blockingError = prepareServingDescriptor(listening);
  if (blockingError != 0) {
    QLOG_ERROR("fcntl failed, errno: %d, %s", blockingError, strerror(blockingError));
    closeSocketIn(listeningSocket_);
    return blockingError;
  }

  struct stat bound;
  const int bindError = bindAtFixedName(listening, name, bound);
  if (bindError != 0) {
    closeSocketIn(listeningSocket_);
    return bindError;
  }
  if (listen(listening, LISTEN_BACKLOG) != 0) {
    const int error = errno;
    QLOG_ERROR("listen failed, errno: %d, %s", error, strerror(error));
    closeSocketIn(listeningSocket_);
    removeIfStill(name, bound);
    return error;
  }

  if (callbacks.onInitialized != nullptr) callbacks.onInitialized(name, userData);

  listened_ = true;
  const int result = serveUntilStopped(listening, wakeReadEnd_, stop_, callbacks, userData, name, bound);

  QLOG_INFO("stop requested");
  closeSocketIn(listeningSocket_);
  removeIfStill(name, bound);
  if (callbacks.onFinished != nullptr) callbacks.onFinished(name, userData);
  return result;
}

bool IpcServer::stopRequested() const { return stop_; }

bool IpcServer::lastRunListened() const { return listened_; }

void IpcServer::setNameCheckIntervalForTesting(std::chrono::milliseconds interval) {
  g_nameCheckIntervalMs = interval.count();
}

bool IpcServer::waitUnlessStopped(std::chrono::milliseconds wait) {
  if (makeWakePipe() != 0) return !stop_;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!stop_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd woken{wakeReadEnd_, POLLIN, 0};
    if (poll(&woken, 1, static_cast<int>(std::min<long long>(left.count(), INT32_MAX))) > 0) drainPipe(wakeReadEnd_);
  }
  return false;
}

void IpcServer::signalStop() volatile {
  stop_ = true;
  // Set before a run made the pipe: that run sees the flag before it waits.
  const int fd = wakeWriteEnd_.load();
  if (fd < 0) return;
  const char wakeUp = 0;
  // A full pipe already holds a wake-up.
  if (write(fd, &wakeUp, 1) < 0) return;
}

std::string IpcServer::socketNameForServer(ServerType type) {
  const char* format = nullptr;
  switch (type) {
    case Service:
      return platformPath(SERVICE_SOCKET_PATH);
    case User:
      format = USER_SOCKET_FORMAT;
      break;
    case Notifier:
      format = NOTIFIER_SOCKET_FORMAT;
      break;
    default:
      return std::string();
  }
  // Nobody at the console reads as user 0.
  unsigned consoleUid = 0;
  getConsoleUserName(nullptr, &consoleUid, nullptr);
  char name[SOCKET_NAME_BUFFER_SIZE];
  snprintf(name, sizeof(name), format, static_cast<unsigned long>(consoleUid));
  return platformPath(name);
}

int IpcServer::sendRequestToIpcServer(ServerType type, const char* data, size_t length, std::string* reply) {
  if (reply != nullptr) reply->clear();
  const std::string name = socketNameForServer(type);
  struct stat existing;
  if (lstat(name.c_str(), &existing) != 0) {
    const int error = errno;
    QLOG_INFO("Destination socket: %s does not exist.", name.c_str());
    return error;
  }
  // The notifier's name lies in a folder every user may create in.
  if (type == Notifier && !S_ISSOCK(existing.st_mode)) {
    QLOG_WARN("Destination socket: %s is not a socket (a link or another kind of file); nothing is sent.",
              name.c_str());
    return EPERM;
  }

  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    const int error = errno;
    QLOG_ERROR("socket failed, errno: %d, %s", error, strerror(error));
    return error;
  }
  setCloseOnExec(fd);
  int error = applyTimeouts(fd);
  if (error != 0) {
    QLOG_ERROR("setsockopt failed, errno: %d, %s", error, strerror(error));
    return closeAndReturn(fd, error);
  }
  sockaddr_un address;
  const socklen_t addressLength = makeAddress(name, address);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
    error = errno;
    QLOG_ERROR("connect to %s failed, errno: %d, %s", name.c_str(), error, strerror(error));
    return closeAndReturn(fd, error);
  }
  if (type == Notifier) {
    error = checkNotifierListener(fd, name, existing);
    if (error != 0) return closeAndReturn(fd, error);
  }

  error = sendAll(fd, data, length);
  if (error != 0) {
    QLOG_ERROR("send failed, errno: %d, %s", error, strerror(error));
    return closeAndReturn(fd, error);
  }
  if (shutdown(fd, SHUT_WR) != 0) {
    error = errno;
    QLOG_ERROR("shutdown, SHUT_WR, failed, errno: %d, %s", error, strerror(error));
    return closeAndReturn(fd, error);
  }
  error = receiveAll(fd, reply);
  if (error != 0) QLOG_ERROR("recv failed, errno: %d, %s", error, strerror(error));
  return closeAndReturn(fd, error);
}

std::chrono::milliseconds IpcServer::timeout() { return std::chrono::milliseconds(g_timeoutMs.load()); }

void IpcServer::setTimeoutForTesting(std::chrono::milliseconds timeout) { g_timeoutMs = timeout.count(); }

size_t IpcServer::rootRequestLimit() { return g_rootRequestLimit.load(); }

void IpcServer::setRootRequestLimitForTesting(size_t limit) { g_rootRequestLimit = limit; }

bool sendNotifierRequest(const std::string& text) {
  const int error = IpcServer::sendRequestToIpcServer(IpcServer::Notifier, text.data(), text.size(), nullptr);
  if (error == 0) {
    QLOG_DEBUG("sent notification: '%s'", text.c_str());
    return true;
  }
  QLOG_ERROR("failed to send notification: '%s'; errorCode: %d", text.c_str(), error);
  return false;
}

}  // namespace qvp

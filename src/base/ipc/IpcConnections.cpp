#include "src/base/ipc/IpcConnections.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "src/util/ConsoleUser.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

using Clock = std::chrono::steady_clock;

const size_t PIECE_SIZE = size_t{64} << 10;
const size_t REQUEST_BLOCK_SIZE = size_t{1} << 20;
// What one connection may read or write in one round, so that a fast peer does
// not keep the others waiting.
const size_t ROUND_LIMIT = size_t{256} << 10;

IpcPeer peerOf(int connection) {
  IpcPeer peer;
  uid_t uid;
  gid_t gid;
  if (getpeereid(connection, &uid, &gid) == 0) {
    peer.uid = uid;
  } else {
    const int error = errno;
    QLOG_ERROR("getpeereid failed, errno: %d, %s", error, strerror(error));
  }
  pid_t pid = 0;
  socklen_t length = sizeof(pid);
  if (getsockopt(connection, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) == 0) {
    peer.pid = pid;
  } else {
    const int error = errno;
    QLOG_ERROR("getsockopt LOCAL_PEERPID failed, errno: %d, %s", error, strerror(error));
  }
  return peer;
}

long long millisecondsOf(std::chrono::milliseconds duration) { return static_cast<long long>(duration.count()); }

}  // namespace

int prepareServingDescriptor(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

IpcConnections::IpcConnections(const IpcServerCallbacks& callbacks, void* userData)
    : callbacks_(callbacks), userData_(userData), piece_(PIECE_SIZE) {}

IpcConnections::~IpcConnections() {
  for (Connection& connection : connections_) close(connection);
  for (const Parked& parked : parked_) ::close(parked.fd);
}

void IpcConnections::admit(int fd) {
  const int error = prepareServingDescriptor(fd);
  if (error != 0) {
    QLOG_ERROR("fcntl failed, errno: %d, %s", error, strerror(error));
    ::close(fd);
    return;
  }
  Connection connection;
  connection.fd = fd;
  connection.peer = peerOf(fd);
  // Nobody at the console reads as user 0: then only root is served.
  unsigned consoleUid = 0;
  getConsoleUserName(nullptr, &consoleUid, nullptr);
  if (connection.peer.uid != 0 && connection.peer.uid != consoleUid) {
    if (ipcRefusalIsLogged(connection.peer.uid)) {
      QLOG_WARN("connection refused for peer %s: neither root nor the console user",
                ipcPeerText(connection.peer).c_str());
    }
    close(connection);
    return;
  }
  const size_t open = openConnectionsOf(connection.peer.uid);
  const Clock::time_point accepted = Clock::now();
  if (open >= readLimitOf(connection.peer.uid)) {
    const size_t waiting = parkedOf(connection.peer.uid);
    if (waiting >= IpcServer::connectionsWaitingForASlotOf(connection.peer.uid)) {
      // Only the console user's get here: root's are left in the listen
      // backlog before.
      if (ipcRefusalIsLogged(connection.peer.uid)) {
        QLOG_WARN("connection refused for peer %s: too many connections, %zu open, %zu waiting for a slot",
                  ipcPeerText(connection.peer).c_str(), open, waiting);
      }
      close(connection);
      return;
    }
    // Not read yet: it waits, unread, for a connection of its user to end.
    if (ipcRefusalIsLogged(connection.peer.uid)) {
      QLOG_WARN("connection of peer %s waits for a slot: too many connections, %zu open",
                ipcPeerText(connection.peer).c_str(), open);
    }
    parked_.push_back(Parked{connection.fd, connection.peer, accepted});
    return;
  }
  place(connection.fd, connection.peer, open, accepted);
}

size_t IpcConnections::readLimitOf(uid_t uid) {
  return IpcServer::connectionLimitOf(uid) + IpcServer::CONNECTIONS_OVER_LIMIT_READ;
}

size_t IpcConnections::parkedOf(uid_t uid) const {
  return static_cast<size_t>(
      std::count_if(parked_.begin(), parked_.end(), [uid](const Parked& parked) { return parked.peer.uid == uid; }));
}

bool IpcConnections::acceptsMore() const {
  // Root's waiting connections alone decide: the console user's cannot hold
  // root's back.
  return parkedOf(0) < IpcServer::connectionsWaitingForASlotOf(0);
}

void IpcConnections::admitParked() {
  const Clock::time_point now = Clock::now();
  for (auto parked = parked_.begin(); parked != parked_.end();) {
    const size_t open = openConnectionsOf(parked->peer.uid);
    if (open < readLimitOf(parked->peer.uid)) {
      place(parked->fd, parked->peer, open, parked->accepted);
    } else if (parked->peer.uid != 0 && now >= parked->accepted + IpcServer::timeout()) {
      // The console user's request must end within the time-out of its
      // acceptance, waiting or not.
      if (ipcRefusalIsLogged(parked->peer.uid)) {
        QLOG_WARN("request refused for peer %s: too slow, not ended within %lld ms, waiting for a slot",
                  ipcPeerText(parked->peer).c_str(), millisecondsOf(IpcServer::timeout()));
      }
      ::close(parked->fd);
    } else {
      ++parked;
      continue;
    }
    parked = parked_.erase(parked);
  }
}

void IpcConnections::place(int fd, const IpcPeer& peer, size_t open, Clock::time_point accepted) {
  Connection connection;
  connection.fd = fd;
  connection.peer = peer;
  const size_t served = IpcServer::connectionLimitOf(connection.peer.uid);
  // Past its limit a connection is still read: a request answered elsewhere
  // gets its answer without a judgement, and any other is closed once its kind
  // is known.
  if (open >= served) {
    connection.overLimit = "too many connections, " + std::to_string(open) + " open";
    if (ipcRefusalIsLogged(connection.peer.uid)) {
      QLOG_WARN("connection refused for peer %s: %s (read for its answer)", ipcPeerText(connection.peer).c_str(),
                connection.overLimit.c_str());
    }
  }
  connection.requestLimit =
      connection.peer.uid == 0 ? IpcServer::rootRequestLimit() : IpcServer::CONSOLE_USER_REQUEST_LIMIT;
  connection.timeout = IpcServer::timeout();
  connection.accepted = accepted;
  // Root's requests must keep arriving from now on; the console user's end
  // within the time-out of their acceptance, the wait for a slot included.
  connection.deadline = (connection.peer.uid == 0 ? Clock::now() : accepted) + connection.timeout;
  connection.deadlineOnProgress = connection.peer.uid == 0;
  connection.held = held_->claimFor(connection.peer.uid);
  connections_.push_back(std::move(connection));
}

int IpcConnections::addToPollSet(std::vector<pollfd>& watched) const {
  const Clock::time_point now = Clock::now();
  long long nearest = -1;
  for (const Connection& connection : connections_) {
    pollfd entry{};
    entry.fd = connection.fd;
    entry.events = connection.writing ? POLLOUT : POLLIN;
    watched.push_back(entry);
    const long long left =
        std::max(0LL, millisecondsOf(std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now)));
    if (nearest < 0 || left < nearest) nearest = left;
  }
  // The console user's connections waiting for a slot have their deadlines.
  for (const Parked& parked : parked_) {
    if (parked.peer.uid == 0) continue;
    const long long left = std::max(
        0LL, millisecondsOf(std::chrono::ceil<std::chrono::milliseconds>(parked.accepted + IpcServer::timeout() - now)));
    if (nearest < 0 || left < nearest) nearest = left;
  }
  // The loop wakes for a refusal summary that is due, too.
  const long long summaryDue = logDueIpcRefusalSummaries();
  if (summaryDue >= 0 && (nearest < 0 || summaryDue < nearest)) nearest = summaryDue;
  return static_cast<int>(std::min(nearest, static_cast<long long>(INT_MAX)));
}

void IpcConnections::serve(const std::vector<pollfd>& watched, size_t first) {
  for (size_t index = 0; index < connections_.size() && first + index < watched.size(); ++index) {
    Connection& connection = connections_[index];
    if (connection.fd < 0 || watched[first + index].revents == 0) continue;
    if (connection.writing) {
      writeReply(connection);
    } else {
      readRequest(connection);
    }
  }
  const Clock::time_point now = Clock::now();
  for (Connection& connection : connections_) {
    if (connection.fd < 0 || connection.deadline > now) continue;
    if (!ipcRefusalIsLogged(connection.peer.uid)) {
      // Counted for the user's summary line.
    } else if (connection.writing) {
      QLOG_WARN("reply dropped for peer %s: too slow, not read within %lld ms", ipcPeerText(connection.peer).c_str(),
                millisecondsOf(connection.timeout));
    } else {
      QLOG_WARN("request refused for peer %s: too slow, not ended within %lld ms",
                ipcPeerText(connection.peer).c_str(), millisecondsOf(connection.timeout));
    }
    close(connection);
  }
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [](const Connection& connection) { return connection.fd < 0; }),
                     connections_.end());
  // The slots that ended go to the connections waiting for them, oldest first.
  admitParked();
}

void IpcConnections::readRequest(Connection& connection) {
  size_t readThisRound = 0;
  while (readThisRound < ROUND_LIMIT) {
    const ssize_t count = recv(connection.fd, piece_.data(), piece_.size(), 0);
    if (count < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // A request cut short is not handled: its meaning may depend on what is
      // missing. A peer that resets its connections in a loop is counted.
      if (ipcRefusalIsLogged(connection.peer.uid)) {
        QLOG_ERROR("recv failed for peer %s, errno: %d, %s", ipcPeerText(connection.peer).c_str(), error,
                   strerror(error));
      }
      close(connection);
      return;
    }
    if (count == 0) {
      // The client ended its request.
      if (!connection.peerChecked && !checkKind(connection)) return;
      if (connection.answeredElsewhere) {
        handOff(connection);
      } else {
        handleRequest(connection);
      }
      return;
    }
    const size_t received = static_cast<size_t>(count);
    if (connection.deadlineOnProgress) connection.deadline = Clock::now() + connection.timeout;
    if (!receive(connection, piece_.data(), received)) return;
    if (!connection.peerChecked && connection.requestSize >= IpcServer::PEER_CHECK_LENGTH &&
        !checkKind(connection)) {
      return;
    }
    readThisRound += received;
  }
}

bool IpcConnections::receive(Connection& connection, const char* data, size_t count) {
  connection.receivedSize += count;
  if (!connection.refusal.empty()) {
    // Refused on its way: read to its end for its answer, its beginning kept.
    keepBeginning(connection, data, count);
    return true;
  }
  const bool tooLarge = connection.receivedSize > connection.requestLimit;
  const bool userOverLimit = heldBy(connection.peer.uid) + count > connection.requestLimit;
  if (tooLarge || userOverLimit) {
    const std::string closedFor =
        tooLarge ? "too large, over " + std::to_string(connection.requestLimit) + " bytes"
                 : "too large, the user's unfinished requests over " + std::to_string(connection.requestLimit) + " bytes";
    if (connection.peerChecked && !connection.answeredElsewhere) {
      logRefusal(connection, closedFor);
      close(connection);
      return false;
    }
    // Its answer says why, on its own line. A request whose kind is not known
    // yet is read on, its beginning kept, until it is: a kind answered
    // elsewhere then gets that answer, any other is closed with its line.
    refuse(connection, tooLarge ? "it is over " + std::to_string(connection.requestLimit) + " bytes"
                                : "the unanswered requests of its user would hold over " +
                                      std::to_string(connection.requestLimit) + " bytes");
    connection.closedFor = closedFor;
    keepBeginning(connection, data, count);
    return true;
  }
  if (!appendToRequest(connection, data, count)) {
    // Logged with the spool's folder and errno.
    refuse(connection, "the request could not be spooled");
  }
  return true;
}

void IpcConnections::keepBeginning(Connection& connection, const char* data, size_t count) {
  if (connection.requestBlocks.empty()) connection.requestBlocks.emplace_back();
  std::string& beginning = connection.requestBlocks.front();
  if (beginning.size() >= IpcHandOff::BEGINNING_SIZE) return;
  beginning.append(data, std::min(count, IpcHandOff::BEGINNING_SIZE - beginning.size()));
  connection.requestSize = beginning.size();
}

void IpcConnections::logRefusal(const Connection& connection, const std::string& reason) {
  // Counted for the user's summary line when not logged.
  if (!ipcRefusalIsLogged(connection.peer.uid)) return;
  QLOG_WARN("request refused for peer %s: %s", ipcPeerText(connection.peer).c_str(), reason.c_str());
}

bool IpcConnections::checkKind(Connection& connection) {
  if (!isPeerAllowed(connection)) {
    close(connection);
    return false;
  }
  if (!connection.closedFor.empty() && !connection.answeredElsewhere) {
    // Refused before its kind was known, and of a kind answered here.
    logRefusal(connection, connection.closedFor);
    close(connection);
    return false;
  }
  if (connection.overLimit.empty()) return true;
  if (connection.answeredElsewhere) {
    if (connection.refusal.empty()) refuse(connection, connection.overLimit);
    return true;
  }
  // Its line was logged when it came.
  close(connection);
  return false;
}

bool IpcConnections::appendToRequest(Connection& connection, const char* data, size_t count) {
  // Only root's requests (the proxy's whole uploads) may outgrow memory, and go
  // to a file.
  if (connection.answeredElsewhere && !connection.spool && connection.peer.uid == 0 &&
      connection.requestSize + count > REQUEST_BLOCK_SIZE && !spoolRequest(connection)) {
    return false;
  }
  if (connection.spool) {
    if (connection.spool->append(data, count) != 0) return false;
    connection.requestSize += count;
    connection.held.add(count);
    return true;
  }
  if (connection.requestBlocks.empty()) connection.requestBlocks.emplace_back();
  std::string& request = connection.requestBlocks.front();
  // Most requests are short and grow as they arrive. Past its first block a
  // request gets its room once, for the most the console user may send: the
  // pages are taken only as they fill, no growth holds two copies, and the
  // handler gets the text without copying tens of megabytes while the others
  // wait. Root's longer requests grow on from there.
  if (request.size() + count > request.capacity() && request.size() + count > REQUEST_BLOCK_SIZE &&
      request.capacity() < IpcServer::CONSOLE_USER_REQUEST_LIMIT) {
    request.reserve(std::max(request.size() + count,
                             std::min(connection.requestLimit, IpcServer::CONSOLE_USER_REQUEST_LIMIT)));
  }
  request.append(data, count);
  connection.requestSize += count;
  connection.held.add(count);
  return true;
}

bool IpcConnections::spoolRequest(Connection& connection) {
  // Logged with its folder and errno when it cannot be made or written; the
  // request then stays where it is until it is refused.
  std::unique_ptr<IpcRequestSpool> spool = IpcRequestSpool::create();
  if (!spool) return false;
  if (!connection.requestBlocks.empty()) {
    const std::string& request = connection.requestBlocks.front();
    if (spool->append(request.data(), request.size()) != 0) return false;
  }
  takeRequest(connection);
  connection.requestSize = static_cast<size_t>(spool->size());
  connection.spool = std::move(spool);
  return true;
}

void IpcConnections::refuse(Connection& connection, const std::string& reason) {
  std::string beginning;
  if (!connection.requestBlocks.empty() && !connection.requestBlocks.front().empty()) {
    beginning = connection.requestBlocks.front().substr(0, IpcHandOff::BEGINNING_SIZE);
  } else if (connection.spool) {
    beginning = connection.spool->beginning(IpcHandOff::BEGINNING_SIZE);
  }
  std::vector<std::string>().swap(connection.requestBlocks);
  connection.requestBlocks.push_back(std::move(beginning));
  connection.spool.reset();
  connection.requestSize = connection.requestBlocks.front().size();
  // The request grows no more: the few bytes kept are not held for the user.
  connection.held.release();
  connection.refusal = reason;
}

std::string IpcConnections::takeRequest(Connection& connection) {
  std::string request;
  if (!connection.requestBlocks.empty()) request = std::move(connection.requestBlocks.front());
  connection.requestBlocks.clear();
  connection.requestSize = 0;
  return request;
}

void IpcConnections::writeReply(Connection& connection) {
  const size_t roundEnd = std::min(connection.reply.size(), connection.written + ROUND_LIMIT);
  while (connection.written < roundEnd) {
    const ssize_t sent = send(connection.fd, connection.reply.data() + connection.written,
                              roundEnd - connection.written, MSG_NOSIGNAL);
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (ipcRefusalIsLogged(connection.peer.uid)) {
        QLOG_ERROR("send failed for peer %s, errno: %d, %s", ipcPeerText(connection.peer).c_str(), error,
                   strerror(error));
      }
      close(connection);
      return;
    }
    connection.written += static_cast<size_t>(sent);
  }
  if (connection.written < connection.reply.size()) return;
  // The client sees the end of the reply as the end of the stream.
  close(connection);
}

bool IpcConnections::isPeerAllowed(Connection& connection) {
  connection.peerChecked = true;
  // The first block holds the beginning: blocks are filled one after the other.
  const std::string beginning =
      connection.requestBlocks.empty() ? std::string()
                                       : connection.requestBlocks.front().substr(0, IpcServer::PEER_CHECK_LENGTH);
  if (callbacks_.isPeerAllowed != nullptr && !callbacks_.isPeerAllowed(beginning, connection.peer, userData_)) {
    return false;
  }
  connection.answeredElsewhere = callbacks_.handOff != nullptr && callbacks_.isAnsweredElsewhere != nullptr &&
                                 callbacks_.isAnsweredElsewhere(beginning, connection.peer, userData_);
  return true;
}

void IpcConnections::handOff(Connection& connection) {
  std::unique_ptr<IpcHandOff> request;
  if (!connection.refusal.empty()) {
    std::string beginning = takeRequest(connection);
    request = IpcHandOff::refused(connection.fd, connection.peer, std::move(beginning), connection.receivedSize,
                                  connection.refusal, connection.timeout);
    request->setArrival(connection.accepted);
  } else {
    request = std::make_unique<IpcHandOff>(connection.fd, connection.peer, takeRequest(connection),
                                           connection.timeout, std::move(connection.spool));
    // Its bytes stay counted for the user until it is answered.
    request->holdFor(std::move(connection.held));
    request->setArrival(connection.accepted);
  }
  // The connection is the taker's now.
  connection.fd = -1;
  callbacks_.handOff(std::move(request), userData_);
}

void IpcConnections::handleRequest(Connection& connection) {
  const Clock::time_point start = Clock::now();
  std::string request = takeRequest(connection);
  std::string reply;
  const bool answer =
      callbacks_.onRequest != nullptr && callbacks_.onRequest(request, connection.peer, reply, userData_);
  std::string().swap(request);
  connection.held.release();
  const Clock::time_point end = Clock::now();
  // The peers waited for the handler, not the other way round: their deadlines
  // move on by the time it took.
  for (Connection& other : connections_) {
    if (&other != &connection) other.deadline += end - start;
  }
  if (!answer || reply.empty()) {
    close(connection);
    return;
  }
  connection.reply = std::move(reply);
  connection.writing = true;
  connection.deadline = end + connection.timeout;
  writeReply(connection);
}

size_t IpcConnections::openConnectionsOf(uid_t uid) const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [uid](const Connection& c) {
    return c.fd >= 0 && c.peer.uid == uid;
  }));
}

void IpcConnections::close(Connection& connection) {
  if (connection.fd >= 0) ::close(connection.fd);
  connection.fd = -1;
  std::vector<std::string>().swap(connection.requestBlocks);
  connection.spool.reset();
  connection.requestSize = 0;
  connection.held.release();
  std::string().swap(connection.reply);
}

}  // namespace qvp

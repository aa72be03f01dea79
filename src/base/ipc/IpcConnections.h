#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/base/ipc/IpcHandOff.h"
#include "src/base/ipc/IpcHeldBytes.h"
#include "src/base/ipc/IpcRequestSpool.h"
#include "src/base/ipc/IpcServer.h"
#include "src/util/NonCopyable.h"

namespace qvp {

// Marks a descriptor of the serving loop close-on-exec (the daemon starts tools,
// which must not keep a client waiting for the end of a reply) and non-blocking
// (nothing on the serving thread waits for a single peer); 0 or the errno.
int prepareServingDescriptor(int fd);

// The connections an IPC server has accepted and not yet closed, each reading its
// request or writing its reply without blocking, within the bounds the server
// sets on its peers (IpcServer). Requests are handed to the callbacks one at a
// time, on the thread that serves the connections.
class IpcConnections : NonCopyable {
 public:
  // A request may take IpcServer::timeout() to arrive, as it is when the
  // connection is accepted, and a reply as long to be read.
  IpcConnections(const IpcServerCallbacks& callbacks, void* userData);
  // Closes the connections still open.
  ~IpcConnections();

  // Takes over an accepted connection; it is closed at once, unread, when its
  // peer is neither root nor the console user. One whose user already has as
  // many connections open as it may, and those read past its limit too
  // (IpcServer), waits unread until one of them ends (the console user's
  // within its time-out); past the connections its user may have waiting, it
  // is closed at once.
  void admit(int connection);
  // Whether more connections may be accepted: false while root has as many
  // connections waiting for a slot as it may, so that the next ones wait in
  // the listen backlog.
  bool acceptsMore() const;

  // Appends one entry per open connection to `watched`, in their order; the
  // poll time-out in milliseconds up to the nearest deadline, -1 for none.
  int addToPollSet(std::vector<pollfd>& watched) const;
  // Reads and writes the connections that `watched`, from index `first`, marks
  // ready (the entries addToPollSet appended), runs the handler for every request
  // that ended or hands it off, and closes the connections past their deadline.
  void serve(const std::vector<pollfd>& watched, size_t first);

 private:
  struct Connection {
    int fd = -1;
    IpcPeer peer;
    size_t requestLimit = 0;
    bool peerChecked = false;
    bool writing = false;
    // The request as it arrives, in one block: past its first MiB it has the
    // room of a console user's largest request at once, so no round of the loop
    // moves what came before (root's requests past that grow as strings do).
    std::vector<std::string> requestBlocks;
    size_t requestSize = 0;
    // The bytes the request holds, counted for its user until it is answered.
    IpcHeldBytes::Claim held;
    std::string reply;
    size_t written = 0;
    std::chrono::milliseconds timeout{0};
    std::chrono::steady_clock::time_point accepted;
    std::chrono::steady_clock::time_point deadline;
    // Root's requests must keep arriving, not end within the time-out.
    bool deadlineOnProgress = false;
    // The request is answered off this thread, once it has ended.
    bool answeredElsewhere = false;
    // Such a request of root past its first MiB goes on in a file, not in
    // memory (it may be gigabytes).
    std::unique_ptr<IpcRequestSpool> spool;
    // Why such a request was refused on its way; its beginning is kept, and
    // the rest is read and dropped until it ends.
    std::string refusal;
    // Why it is refused once its kind is known: it came past its user's limit
    // of connections.
    std::string overLimit;
    // The line of a request refused before its kind was known, when its kind
    // is one answered here: it is then closed.
    std::string closedFor;
    uint64_t receivedSize = 0;
  };

  // An accepted connection that waits, unread, for a slot of its user.
  struct Parked {
    int fd;
    IpcPeer peer;
    std::chrono::steady_clock::time_point accepted;
  };

  // The connections a user may have read at once: its limit, and those read
  // past it for their answers.
  static size_t readLimitOf(uid_t uid);
  // Adds the connection of `peer`, accepted at `accepted`, whose user has
  // `open` connections open.
  void place(int fd, const IpcPeer& peer, size_t open, std::chrono::steady_clock::time_point accepted);
  // Places the waiting connections whose users have a slot again, and closes
  // the console user's that waited past their time-out.
  void admitParked();
  // The connections of `uid` waiting for a slot.
  size_t parkedOf(uid_t uid) const;
  // The WARN line of a request closed for `reason`, within its user's limit
  // of refusal lines.
  static void logRefusal(const Connection& connection, const std::string& reason);
  void readRequest(Connection& connection);
  // False when the connection was closed instead (a refusal that is not
  // answered).
  bool receive(Connection& connection, const char* data, size_t count);
  // False when the bytes could not be kept (the spool failed, logged).
  static bool appendToRequest(Connection& connection, const char* data, size_t count);
  static bool spoolRequest(Connection& connection);
  // Keeps only the beginning of a request answered elsewhere and drops what
  // follows, to answer it without a judgement once it ends.
  static void refuse(Connection& connection, const std::string& reason);
  // Keeps what of `data` still belongs to the beginning of a refused request.
  static void keepBeginning(Connection& connection, const char* data, size_t count);

  // The whole request in one text, handed over without a copy.
  static std::string takeRequest(Connection& connection);
  void writeReply(Connection& connection);
  bool isPeerAllowed(Connection& connection);
  // Once the request's kind is known: whether its peer may make it, and, for
  // a connection past its user's limit, its refusal (answered without a
  // judgement) or its end (any other kind). False when it was closed.
  bool checkKind(Connection& connection);
  void handleRequest(Connection& connection);
  // Hands the ended request of `connection`, with the connection, to be
  // answered elsewhere; the connection then leaves this list.
  void handOff(Connection& connection);
  size_t heldBy(uid_t uid) const { return held_->heldBy(uid); }
  size_t openConnectionsOf(uid_t uid) const;
  void close(Connection& connection);

  const IpcServerCallbacks& callbacks_;
  void* const userData_;
  std::vector<Connection> connections_;
  std::vector<Parked> parked_;
  std::vector<char> piece_;
  // Shared with the requests handed off, which count until answered.
  std::shared_ptr<IpcHeldBytes> held_ = IpcHeldBytes::create();
};

}  // namespace qvp

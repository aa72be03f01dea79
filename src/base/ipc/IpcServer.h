#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "src/util/NonCopyable.h"

namespace qvp {

class IpcHandOff;

// Who is on the other end of an accepted connection.
struct IpcPeer {
  uid_t uid = static_cast<uid_t>(-1);
  pid_t pid = 0;
};

// "uid: 501, pid: 77", as log lines name a peer; the pid is left out when unknown.
std::string ipcPeerText(const IpcPeer& peer);

// What the server calls; the user data is passed through untouched. Every call
// is made on the thread that runs the server, one at a time.
struct IpcServerCallbacks {
  // Once per connection with the whole request and who made it; true asks for
  // `reply` to be sent.
  bool (*onRequest)(const std::string& request, const IpcPeer& peer, std::string& reply, void* userData) = nullptr;
  // Once after the socket listens; may be null.
  bool (*onInitialized)(const std::string& socketName, void* userData) = nullptr;
  // Once after the loop ended and the socket file was removed; may be null.
  bool (*onFinished)(const std::string& socketName, void* userData) = nullptr;
  // Whether `peer` may make a request that begins with `beginning` (its first
  // IpcServer::PEER_CHECK_LENGTH bytes, or all of it when shorter), asked as
  // soon as they arrived; null admits every peer the server admits. A refused
  // connection is closed without a reply and without reading the rest; the
  // callback logs why it refused.
  bool (*isPeerAllowed)(const std::string& beginning, const IpcPeer& peer, void* userData) = nullptr;
  // Whether the request of `peer` that begins with `beginning` (as above) is
  // answered off the serving thread, through `handOff`; null: none is.
  bool (*isAnsweredElsewhere)(const std::string& beginning, const IpcPeer& peer, void* userData) = nullptr;
  // Takes such a request with its connection, to answer it on another thread:
  // once it has ended, whole, or refused on its way (IpcHandOff::refusal), and
  // then to be answered without being judged. Always takes it; the server no
  // longer holds the connection.
  void (*handOff)(std::unique_ptr<IpcHandOff> request, void* userData) = nullptr;
};

// A local Unix-domain stream socket: the request is everything the client writes
// until it shuts down its writing side, the reply everything the server writes
// until it closes. The same class is the client.
//
// The server reads every connection at once without blocking, but runs the
// handler for one request at a time; requests that the callbacks answer
// elsewhere are handed off once they end and judged on other threads meanwhile.
// Only root and the console user are served; each user has at most
// connectionLimitOf connections served, and together their unanswered
// requests (arriving, handed off or being judged) hold at most the user's
// request limit. A request answered elsewhere that these bounds, the single
// request's limit or its spool refuse on its way, from its first bytes on, is
// still read to its end (its bytes dropped, its beginning kept) and handed off
// as refused, so that it gets an answer. The console user's request must
// end within the time-out of its acceptance; root's (whole uploads of the
// network-DLP proxy, which may take longer to arrive) must only never go the
// time-out without a byte. A reply must be read within the time-out of its
// writing; the time the handlers take does not count.
class IpcServer : NonCopyable {
 public:
  enum ServerType : uint8_t {
    Service = 0,   // the daemon's own socket
    User = 1,      // the console user's programs (named only)
    Notifier = 2,  // the console user's notifier application
  };

  // The longest request of the console user: clipboard text is the largest it
  // sends (a file scan request names its file).
  static constexpr size_t CONSOLE_USER_REQUEST_LIMIT = size_t{64} << 20;
  // The longest request of root: the network-DLP proxy sends whole uploads.
  static constexpr size_t ROOT_REQUEST_LIMIT = size_t{2} << 30;
  // The connections served at once for the console user, and for root (the
  // network-DLP proxy, one per upload: what they hold is bounded by root's
  // request limit, not by their number).
  static constexpr size_t MAX_CONNECTIONS_PER_USER = 8;
  static constexpr size_t MAX_ROOT_CONNECTIONS = 64;
  // Past its limit a user may have this many more connections open, read to
  // their end and answered without a judgement (a request answered elsewhere)
  // or closed (any other). Further ones wait, unread, until one of the user's
  // connections ends: root's (the proxy's uploads, never closed unanswered) up
  // to CONNECTIONS_WAITING_FOR_A_SLOT, and past them the next ones wait in the
  // listen backlog; the console user's up to CONSOLE_USER_CONNECTIONS_WAITING,
  // each within its time-out, and past them they are closed at once.
  static constexpr size_t CONNECTIONS_OVER_LIMIT_READ = 32;
  static constexpr size_t CONNECTIONS_WAITING_FOR_A_SLOT = 32;
  static constexpr size_t CONSOLE_USER_CONNECTIONS_WAITING = 8;
  static size_t connectionsWaitingForASlotOf(uid_t uid) {
    return uid == 0 ? CONNECTIONS_WAITING_FOR_A_SLOT : CONSOLE_USER_CONNECTIONS_WAITING;
  }
  static size_t connectionLimitOf(uid_t uid) { return uid == 0 ? MAX_ROOT_CONNECTIONS : MAX_CONNECTIONS_PER_USER; }
  // The bytes that tell the kinds of request apart (the longest mark, the
  // encrypted-USB application's scan request): who may make it, and where it
  // is answered.
  static constexpr size_t PEER_CHECK_LENGTH = 33;

  explicit IpcServer(ServerType type);
  ~IpcServer();

  // Serves the socket until signalStop; 0, or the errno of the step that failed.
  // Blocks the calling thread. The socket is bound under a random name beside
  // its own and renamed into place, whatever another user put there giving way.
  int run(const IpcServerCallbacks& callbacks, void* userData);
  // Callable from any thread; wakes the serving loop.
  void signalStop() volatile;
  // Whether signalStop was called.
  bool stopRequested() const;
  // Whether the last run listened on its socket (and so served) before it ended.
  bool lastRunListened() const;
  // How often a serving run looks whether the socket's name still leads to it;
  // once it does not (removed or replaced), run ends with ENOENT.
  static constexpr std::chrono::milliseconds NAME_CHECK_INTERVAL{2000};
  static void setNameCheckIntervalForTesting(std::chrono::milliseconds interval);
  // Waits `wait`, or less when signalStop is called: true after the whole
  // wait, false once the stop was asked for.
  bool waitUnlessStopped(std::chrono::milliseconds wait);

  // The socket path (below the platform root); empty for an unknown type.
  static std::string socketNameForServer(ServerType type);
  // Sends one request and collects the reply (`reply` may be null); 0 or an errno.
  static int sendRequestToIpcServer(ServerType type, const char* data, size_t length, std::string* reply);

  // How long a client waits for the other side before giving up, and how long
  // the server gives a request to arrive and a reply to be read (15 s).
  static std::chrono::milliseconds timeout();
  // Replaces the time-out for the connections made from now on.
  static void setTimeoutForTesting(std::chrono::milliseconds timeout);
  // What root's request, and root's unanswered requests together, may hold:
  // ROOT_REQUEST_LIMIT unless a test lowers it for the connections accepted
  // from then on.
  static size_t rootRequestLimit();
  static void setRootRequestLimitForTesting(size_t limit);

 private:
  // The pipe that signalStop writes to, made by the first run and kept for the
  // life of the object so that a late signalStop never writes to a closed one.
  int makeWakePipe();

  std::atomic<bool> stop_{false};
  std::atomic<bool> listened_{false};
  ServerType serverType_;
  int listeningSocket_ = -1;
  int wakeReadEnd_ = -1;
  std::atomic<int> wakeWriteEnd_{-1};
};

// Sends `text` to the console user's notifier without waiting for a reply text;
// true when the exchange succeeded.
bool sendNotifierRequest(const std::string& text);

}  // namespace qvp

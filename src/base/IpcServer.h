#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/util/NonCopyable.h"

namespace qvp {

// Who is on the other end of an accepted connection.
struct IpcPeer {
  uid_t uid = static_cast<uid_t>(-1);
  pid_t pid = 0;
};

// What the server calls; the user data is passed through untouched.
struct IpcServerCallbacks {
  // Once per connection with the whole request and who sent it; true asks for
  // `reply` to be sent.
  bool (*onRequest)(const std::string& request, const IpcPeer& peer, std::string& reply, void* userData) = nullptr;
  // Once after the socket listens; may be null.
  bool (*onInitialized)(const std::string& socketName, void* userData) = nullptr;
  // Once after the loop ended and the socket file was removed; may be null.
  bool (*onFinished)(const std::string& socketName, void* userData) = nullptr;
  // Whether `peer` may make `request`, asked before onRequest; null admits every
  // peer. A refused connection is closed without a reply.
  bool (*isPeerAllowed)(const std::string& request, const IpcPeer& peer, void* userData) = nullptr;
};

// A local Unix-domain stream socket served one connection at a time: the request
// is everything the client writes until it shuts down its writing side, the reply
// everything the server writes until it closes. The same class is the client.
class IpcServer : NonCopyable {
 public:
  enum ServerType : uint8_t {
    Service = 0,   // the daemon's own socket
    User = 1,      // the console user's programs (named only)
    Notifier = 2,  // the console user's notifier application
  };

  explicit IpcServer(ServerType type);
  ~IpcServer();

  // Serves the socket until signalStop; 0, or the errno of the step that failed.
  // Blocks the calling thread.
  int run(const IpcServerCallbacks& callbacks, void* userData);
  // Callable from any thread; wakes a pending accept.
  void signalStop() volatile;

  // The socket path (below the platform root); empty for an unknown type.
  static std::string socketNameForServer(ServerType type);
  // Sends one request and collects the reply (`reply` may be null); 0 or an errno.
  static int sendRequestToIpcServer(ServerType type, const char* data, size_t length, std::string* reply);

  // How long a client, and the server on an accepted connection, waits for the
  // other side before giving up (15 s); replaceable for tests.
  static void setTimeoutForTesting(std::chrono::milliseconds timeout);

 private:
  std::atomic<bool> stop_{false};
  ServerType serverType_;
  std::atomic<int> listeningSocket_{-1};
};

// Sends `text` to the console user's notifier without waiting for a reply text;
// true when the exchange succeeded.
bool sendNotifierRequest(const std::string& text);

}  // namespace qvp

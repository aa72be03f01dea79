#pragma once
// A client of a local socket in another process, for tests that need a peer of
// another user id.

#include <string>

#include "support/ChildProcess.h"
#include "support/OracleDriverCases.h"

namespace qvp_test {

// Python source; arguments: socket path, user id, request. It forks, the child
// takes the user id given (when not 0), sends the request byte for byte, ends it,
// reads the reply and prints "<pid> <reply>"; a connection the server closed
// early reads as an empty reply.
constexpr const char IPC_PYTHON_CLIENT[] = R"(
import os, socket, sys
path, uid, request = sys.argv[1], int(sys.argv[2]), sys.argv[3]
child = os.fork()
if child:
    _, status = os.waitpid(child, 0)
    sys.exit(os.waitstatus_to_exitcode(status))
if uid != 0:
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(path)
reply = b""
try:
    s.sendall(request.encode("utf-8", "surrogateescape"))
    s.shutdown(socket.SHUT_WR)
    while True:
        piece = s.recv(1024)
        if not piece:
            break
        reply += piece
except OSError:
    pass
print(os.getpid(), reply.decode("utf-8", "surrogateescape"), flush=True)
)";

// One request sent by the client above as user `uid`: the client's exit code,
// the reply without the client's pid and the last line feed, and everything the
// client printed (to show when it failed).
struct IpcExchange {
  int exitCode;
  std::string reply;
  std::string output;
};

inline IpcExchange askOverSocket(const std::string& socketPath, unsigned uid, const std::string& request,
                                 int timeoutMs = 30000) {
  const RunResult result =
      runToEnd(DEBIAN_PYTHON, {"-c", IPC_PYTHON_CLIENT, socketPath, std::to_string(uid), request}, timeoutMs);
  // "<pid> <reply>\n"
  const size_t blank = result.output.find(' ');
  std::string reply = blank == std::string::npos ? "" : result.output.substr(blank + 1);
  if (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return {result.exitCode, reply, result.output};
}

}  // namespace qvp_test

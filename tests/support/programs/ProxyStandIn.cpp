// A program named like the agent's network-DLP proxy, "sslsplit", built beside
// the test programs as the proxy lies beside the agent. It plays two parts.
//
// Run as `sslsplit FD REQUEST`, it is a client: it sends REQUEST on the
// connection it inherited as FD, ends it, and prints "reply:" and what came
// back: a client that became the proxy's program after it connected.
//
// Run with any other arguments (the proxy's command line), it is the proxy: it
// appends a line to the file named like itself with ".starts" added, holding its
// pid and every argument (argv[0] first), tab-separated (when it may write
// there); then it listens on the address and port of each listener that the
// command line names ("http 127.0.0.1 27080 pf" and so on), ends with 1 when a
// port is taken, as the proxy does, and waits. A
// hang-up ends it through a handler of its own (the daemon starts the proxy with
// hang-ups ignored), unless a file named like itself with ".ignore-hup" added
// exists: then only a kill ends it. When a file named like itself with
// ".end-after-ms" added holds a number, it ends with 1 that many milliseconds
// after it began to listen, as a proxy that fails soon after its start. When a
// file named like itself with ".listen-after-ms" added holds a number, it waits
// that many milliseconds before it listens, as a slow proxy. It also
// ends by itself when its own file is removed, or after two minutes, so that a
// test that failed half-way leaves no proxy behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char STARTS_SUFFIX[] = ".starts";
const char IGNORE_HANG_UP_SUFFIX[] = ".ignore-hup";
const char END_AFTER_SUFFIX[] = ".end-after-ms";
const char LISTEN_AFTER_SUFFIX[] = ".listen-after-ms";
const int POLL_INTERVAL_MS = 50;
const int LIFETIME_MS = 120000;

int runClient(const char* descriptor, const char* request) {
  const int fd = atoi(descriptor);
  size_t left = strlen(request);
  while (left > 0) {
    const ssize_t sent = send(fd, request, left, MSG_NOSIGNAL);
    if (sent <= 0) break;
    request += sent;
    left -= static_cast<size_t>(sent);
  }
  shutdown(fd, SHUT_WR);
  std::string reply;
  char piece[1024];
  ssize_t count;
  while ((count = recv(fd, piece, sizeof(piece), 0)) > 0) reply.append(piece, static_cast<size_t>(count));
  printf("reply:%s\n", reply.c_str());
  return 0;
}

void endOnHangUp(int) { _exit(0); }

// The listeners follow "-P": kind, address, port and "pf" each.
bool listenOnEveryListener(int argc, char** argv) {
  int first = 1;
  while (first < argc && strcmp(argv[first], "-P") != 0) ++first;
  for (int index = first + 1; index + 3 < argc; index += 4) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return false;
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(atoi(argv[index + 2])));
    if (inet_pton(AF_INET, argv[index + 1], &address.sin_addr) != 1) return false;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 16) != 0) {
      return false;
    }
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

int runProxy(int argc, char** argv) {
  const std::string self = argv[0];
  // A detached proxy must not hold the test runner's output open.
  const int nothing = open("/dev/null", O_RDWR);
  if (nothing >= 0) {
    for (int standard = 0; standard <= 2; ++standard) dup2(nothing, standard);
    if (nothing > 2) close(nothing);
  }
  if (exists(self + IGNORE_HANG_UP_SUFFIX)) {
    signal(SIGHUP, SIG_IGN);
  } else {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = endOnHangUp;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
  }
  // The handler is in place before the start is told.
  std::string line = std::to_string(getpid());
  for (int index = 0; index < argc; ++index) line += std::string("\t") + argv[index];
  line += "\n";
  const int starts = open((self + STARTS_SUFFIX).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (starts >= 0) {
    const bool written = write(starts, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(starts);
    if (!written) return 1;
  }
  if (FILE* listenAfter = fopen((self + LISTEN_AFTER_SUFFIX).c_str(), "re")) {
    int milliseconds = 0;
    if (fscanf(listenAfter, "%d", &milliseconds) == 1 && milliseconds > 0) usleep(milliseconds * 1000);
    fclose(listenAfter);
  }
  if (!listenOnEveryListener(argc, argv)) return 1;
  int lifetime = LIFETIME_MS;
  if (FILE* endAfter = fopen((self + END_AFTER_SUFFIX).c_str(), "re")) {
    int milliseconds = 0;
    if (fscanf(endAfter, "%d", &milliseconds) == 1 && milliseconds >= 0) lifetime = milliseconds;
    fclose(endAfter);
  }
  for (int waited = 0; waited < lifetime && exists(self); waited += POLL_INTERVAL_MS) {
    usleep(POLL_INTERVAL_MS * 1000);
  }
  return lifetime < LIFETIME_MS ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return runClient(argv[1], argv[2]);
  return runProxy(argc, argv);
}

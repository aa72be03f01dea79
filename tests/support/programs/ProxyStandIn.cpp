// A program named like the agent's network-DLP proxy, "sslsplit", built beside
// the test programs as the proxy lies beside the agent. Run as
// `sslsplit FD REQUEST`, it sends REQUEST on the connection it inherited as FD,
// ends it, and prints "reply:" and what came back: a client that became the
// proxy's program after it connected.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = atoi(argv[1]);
  const char* request = argv[2];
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

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvp_test {

// A TCP port on 127.0.0.1 of this test alone while the object lives: listening
// (connections complete in the backlog without being accepted), or, made with
// listening false, bound but refusing every connection.
class LocalTcpPort {
 public:
  explicit LocalTcpPort(bool listening = true) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    if (listening && port_ != 0 && listen(fd_, 16) != 0) port_ = 0;
  }
  ~LocalTcpPort() {
    if (fd_ >= 0) close(fd_);
  }
  LocalTcpPort(const LocalTcpPort&) = delete;
  LocalTcpPort& operator=(const LocalTcpPort&) = delete;

  // 0 when no port could be had.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qvp_test

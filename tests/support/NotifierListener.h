#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/ipc/IpcServer.h"
#include "support/TempRoot.h"

namespace qvp_test {

// A Unix-domain stream socket listening at `path`; -1, with a test failure, when
// the path does not fit or cannot be bound.
inline int listenAt(const std::string& path, int backlog = 4) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    ADD_FAILURE() << "no usable socket path: '" << path << "'";
    return -1;
  }
  memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, backlog) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The console user's notifier, played by the test: listens at the notifier's
// socket and keeps each request it reads; it answers nothing.
class NotifierListener {
 public:
  NotifierListener() {
    const std::string path = qvp::IpcServer::socketNameForServer(qvp::IpcServer::Notifier);
    qvp_test::makeDirectories(path.substr(0, path.rfind('/')));
    socket_ = listenAt(path);
    if (socket_ < 0) return;
    path_ = path;
    thread_ = std::thread([this] { serve(); });
  }
  ~NotifierListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  NotifierListener(const NotifierListener&) = delete;
  NotifierListener& operator=(const NotifierListener&) = delete;

  // Complete once the sender has returned: a request is kept before its
  // connection is closed, and the sender waits for that close.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting = {socket_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int connection = accept(socket_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[512];
      ssize_t count;
      while ((count = read(connection, buffer, sizeof(buffer))) > 0) request.append(buffer, static_cast<size_t>(count));
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
      }
      close(connection);
    }
  }

  int socket_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
};

}  // namespace qvp_test

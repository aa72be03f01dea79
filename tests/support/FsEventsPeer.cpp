#include "support/FsEventsPeer.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "src/util/PlatformRoot.h"

namespace qvp_test {

namespace {

void appendLe(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

FsEventRecord::FsEventRecord(uint32_t typeWord, uint32_t processId) {
  appendLe(bytes_, typeWord, 4);
  appendLe(bytes_, processId, 4);
}

FsEventRecord& FsEventRecord::path(const std::string& path, uint16_t argumentType) {
  return argument(argumentType, path + std::string(1, '\0'));
}

FsEventRecord& FsEventRecord::device(uint32_t deviceNumber) {
  std::string data;
  appendLe(data, deviceNumber, 4);
  return argument(9, data);
}

FsEventRecord& FsEventRecord::mode(uint32_t mode) {
  std::string data;
  appendLe(data, mode, 4);
  return argument(10, data);
}

FsEventRecord& FsEventRecord::userId(uint32_t uid) {
  std::string data;
  appendLe(data, uid, 4);
  return argument(8, data);
}

FsEventRecord& FsEventRecord::timestamp(uint64_t value) {
  std::string data;
  appendLe(data, value, 8);
  return argument(5, data);
}

FsEventRecord& FsEventRecord::argument(uint16_t type, const std::string& data) {
  appendLe(bytes_, type, 2);
  appendLe(bytes_, data.size(), 2);
  bytes_ += data;
  return *this;
}

std::string FsEventRecord::bytes() const {
  std::string out = bytes_;
  appendLe(out, 0xB33F, 2);
  return out;
}

std::string eventsDroppedRecord() {
  std::string out;
  appendLe(out, 999, 4);
  appendLe(out, 0, 4);
  appendLe(out, 0xB33F, 2);
  return out;
}

std::string fileRecord(uint32_t kernelType, const std::string& path, uint32_t deviceNumber, uint32_t mode) {
  return FsEventRecord(kernelType).path(path).device(deviceNumber).mode(mode).userId(501).bytes();
}

FsEventsPeer::FsEventsPeer() : path_(qvp::platformPath("/dev/fsevents")) {
  mkdir(qvp::platformPath("/dev").c_str(), 0755);
  unlink(path_.c_str());
  struct sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(address.sun_path)) return;
  memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 8) != 0) {
    close(listener);
    return;
  }
  listener_ = listener;
}

FsEventsPeer::~FsEventsPeer() {
  if (connection_ >= 0) close(connection_);
  if (listener_ >= 0) {
    close(listener_);
    unlink(path_.c_str());
  }
}

bool FsEventsPeer::acceptConnection(int timeoutMs) {
  if (listener_ < 0) return false;
  struct pollfd ready = {listener_, POLLIN, 0};
  if (poll(&ready, 1, timeoutMs) != 1) return false;
  const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return false;
  if (connection_ >= 0) close(connection_);
  connection_ = accepted;
  return true;
}

bool FsEventsPeer::write(const std::string& bytes) {
  if (connection_ < 0) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t done = send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    sent += static_cast<size_t>(done);
  }
  return true;
}

long FsEventsPeer::unreadBytes() const {
  int pending = 0;
  if (connection_ < 0 || ioctl(connection_, SIOCOUTQ, &pending) != 0) return -1;
  return pending;
}

}  // namespace qvp_test

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/DeviceStatusChecker.h"
#include "src/util/Logger.h"

// Last: it maps the socket, ioctl and select calls of this file.
#include <sys/kern_event.h>

namespace qvp {

namespace {

// What is read of one kernel event message: its header and first data word.
const size_t EVENT_MESSAGE_BYTES = 28;
const size_t EVENT_CODE_OFFSET = 20;
// After a link has come on, either of these notices tells that an address is
// configured on it too, whichever network subclass sends it.
const uint32_t ADDRESS_NOTICE_CODES[] = {3, 4};

void sleepFor(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void closeIfOpen(int& fd) {
  if (fd < 0) return;
  close(fd);
  fd = -1;
}

// Shell commands started by the daemon must not hold the checker's descriptors.
void closeOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Receives one kernel event and says what it means for the checker.
unsigned receiveEvent(int eventSocket, bool& linkTurnedOn) {
  unsigned char message[EVENT_MESSAGE_BYTES] = {};
  const ssize_t received = recv(eventSocket, message, sizeof(message), 0);
  if (received < 1) {
    const int error = errno;
    QLOG_ERROR("recv returned: %d, errno: %d,%s", static_cast<int>(received), error, strerror(error));
    return DeviceStatusChecker::WAIT_NOTHING;
  }
  uint32_t code = 0;
  if (static_cast<size_t>(received) >= EVENT_CODE_OFFSET + sizeof(code)) {
    memcpy(&code, message + EVENT_CODE_OFFSET, sizeof(code));
  }
  if (std::find(std::begin(ADDRESS_NOTICE_CODES), std::end(ADDRESS_NOTICE_CODES), code) !=
      std::end(ADDRESS_NOTICE_CODES)) {
    if (!linkTurnedOn) return DeviceStatusChecker::WAIT_NOTHING;
    linkTurnedOn = false;
    QLOG_DEBUG("interface is turned on and an IP is configured");
    return DeviceStatusChecker::WAIT_LINK_UP;
  }
  switch (code) {
    case KEV_DL_IF_DETACHED:
      QLOG_DEBUG("interface is detached");
      return DeviceStatusChecker::WAIT_DETACHED;
    case KEV_DL_LINK_OFF:
      QLOG_DEBUG("interface is turned off");
      return DeviceStatusChecker::WAIT_LINK_OFF;
    case KEV_DL_LINK_ON:
      QLOG_DEBUG("interface is turned on");
      linkTurnedOn = true;
      return DeviceStatusChecker::WAIT_NOTHING;
    default:
      return DeviceStatusChecker::WAIT_NOTHING;
  }
}

}  // namespace

DeviceStatusChecker::SystemEventsSourceBlock::SystemEventsSourceBlock() : sleep_(sleepFor) {
  eventSocket_ = createNetworkEventsSourceSocket();
  // Without a socket there is nothing to wait on but the time, so no pipe either:
  // a stop is then noticed when the current sleep ends.
  if (eventSocket_ < 0) return;
  if (pipe(stopPipe_) != 0) {
    QLOG_ERROR("failed to create pipe, errno: %d", errno);
    stopPipe_[0] = stopPipe_[1] = -1;
    closeIfOpen(eventSocket_);
    return;
  }
  closeOnExec(stopPipe_[0]);
  closeOnExec(stopPipe_[1]);
  maxFd_ = std::max(eventSocket_, stopPipe_[0]);
}

DeviceStatusChecker::SystemEventsSourceBlock::~SystemEventsSourceBlock() {
  closeIfOpen(eventSocket_);
  closeIfOpen(stopPipe_[0]);
  closeIfOpen(stopPipe_[1]);
}

int DeviceStatusChecker::SystemEventsSourceBlock::createNetworkEventsSourceSocket() {
  const int fd = socket(PF_SYSTEM, SOCK_RAW, SYSPROTO_EVENT);
  if (fd < 0) {
    QLOG_ERROR("failed to create socket (PF_SYSTEM, SOCK_RAW, SYSPROTO_EVENT), errno: %d", errno);
    return -1;
  }
  struct kev_request request = {KEV_VENDOR_APPLE, KEV_NETWORK_CLASS, KEV_ANY_SUBCLASS};
  if (ioctl(fd, SIOCSKEVFILT, &request) != 0) {
    QLOG_ERROR("ioctl (SIOCSKEVFILT) failed, errno: %d", errno);
    close(fd);
    return -1;
  }
  closeOnExec(fd);
  return fd;
}

unsigned DeviceStatusChecker::SystemEventsSourceBlock::waitEvent(unsigned milliseconds) {
  if (eventSocket_ < 0) {
    if (sleep_) sleep_(milliseconds);
    return WAIT_TIMEOUT;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(eventSocket_, &readable);
  FD_SET(stopPipe_[0], &readable);
  struct timeval timeout;
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  const int ready = select(maxFd_ + 1, &readable, nullptr, nullptr, &timeout);
  if (ready == 0) return WAIT_TIMEOUT;
  if (ready < 0) {
    if (errno == EINTR) return WAIT_INTERRUPTED;
    // Only a stop ends the checker: leaving on a failed wait would switch
    // Bluetooth and the interfaces back on while the daemon runs unenforced.
    QLOG_ERROR("select failed, errno: %d", errno);
    if (sleep_) sleep_(milliseconds);
    return WAIT_TIMEOUT;
  }
  if (FD_ISSET(stopPipe_[0], &readable)) {
    char bytes[16];
    if (read(stopPipe_[0], bytes, sizeof(bytes)) < 0) {
      const int error = errno;
      QLOG_ERROR("read sigpipe failed: %s (%d)", strerror(error), error);
    }
    return WAIT_STOP;
  }
  if (FD_ISSET(eventSocket_, &readable)) return receiveEvent(eventSocket_, linkTurnedOn_);
  QLOG_ERROR("unexpected event!");
  return WAIT_NOTHING;
}

bool DeviceStatusChecker::SystemEventsSourceBlock::signalStop() {
  if (stopPipe_[1] < 0) return false;
  if (write(stopPipe_[1], "!", 1) != 1) {
    QLOG_ERROR("failed to write to signal stop event, errno: %d", errno);
    return false;
  }
  return true;
}

}  // namespace qvp

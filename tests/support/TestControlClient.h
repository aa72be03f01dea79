#pragma once
// A test's hands on the hardware of a daemon it started: the kernel stand-in
// inside the daemon's process serves a Unix socket when the daemon's environment
// holds QVP_TEST_CONTROL, a socket path below its platform root (QVP_ROOT); the
// socket is mode 0600 and serves root only, one connection at a time. Without
// the variable nothing listens; a path outside the root is refused (the daemon
// logs why) and nothing listens either.
//
// One command a line (at most 512 bytes), one reply a line:
//
//   plug usb-stick <vendor> <product> <serial> [<mount point>]   -> ok
//   plug card-reader <vendor> <product> <serial>                 -> ok   (a reader without a medium)
//   insert <reader serial> <medium serial>                       -> ok   (a medium into that reader)
//   unplug <serial>                                              -> ok   (a stick, or a reader with its medium)
//   eject <medium serial>                                        -> ok   (the medium out of its reader)
//   list        -> one line per device, in plug order, then "end":
//                  "<kind> <vendor> <product> <serial> <state>"
//   right <vendor> <product> <serial>                            -> right <code>
//                  the right (decimal, 0 deny, 1 allow, 10 read-only...) that the
//                  storage filter's rights table gives a USB stick, or a card in a
//                  reader, of that identity now: what the daemon last pushed
//
// Anything else is answered "error <reason>". Vendor and product are "0x" and
// one to four hexadecimal digits (0x0781); list writes them with four. Serials
// are 1 to 63 visible ASCII characters, unique among everything plugged; words
// are separated by single spaces. "ok" comes once the kernel's matching has
// settled: the storage filter has decided and queued its event for the daemon,
// which takes it up as it would a real device's.
//
// Kinds and states in list:
//   usb-stick, medium   offered    the storage filter let the system mount it, writable
//                       read-only  the system may mount it, read-only only
//                       hidden     the system sees nothing it could mount
//   card-reader         empty      no medium in it
//                       loaded     a medium in it (listed on a line of its own)
// A medium carries its reader's vendor and product: the storage filter names a
// card by its reader (type USB, the reader's serial), as it does a real one.
//
// A stick plugged with a mount point (an absolute path below the platform root,
// made when missing) has its medium named "disk<N>" ("BSD Name") and the line
// "/dev/disk<N> <mount point> hfs rw 0 0" in the mount table below the root
// ("/proc/self/mounts") while it is plugged, whatever the filter decided: the
// daemon then finds files copied there on the stick's volume.
//
// Each connection is served for 30 seconds at most. The control unplugs what it
// plugged and removes its socket when the daemon's process exits.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/WaitUntil.h"

namespace qvp_test {

class TestControl {
 public:
  // One line of list.
  struct Device {
    std::string kind;
    std::string vendor;
    std::string product;
    std::string serial;
    std::string state;
  };

  explicit TestControl(std::string socketPath) : path_(std::move(socketPath)) {}

  const std::string& path() const { return path_; }

  // Waits up to `timeoutMs` until the socket accepts a connection.
  bool connect(int timeoutMs = 10000) const {
    return waitUntil(
        [this] {
          const int fd = open();
          if (fd < 0) return false;
          close(fd);
          return true;
        },
        timeoutMs);
  }

  // Sends one command and returns its reply without the line feed (for list, its
  // lines joined by line feeds through "end"); empty when no reply came within
  // `timeoutMs`.
  std::string send(const std::string& line, int timeoutMs = 20000) const {
    const int fd = open();
    if (fd < 0) return "";
    const std::string request = line + "\n";
    std::string reply;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      reply = readReply(fd, line == "list", timeoutMs);
    }
    close(fd);
    return reply;
  }

  // Plugs a USB stick, its volume mounted at `mountPoint` when one is given; the
  // reply ("ok" or "error ...").
  std::string plugUsbStick(const std::string& vendor, const std::string& product, const std::string& serial,
                           const std::string& mountPoint = "") const {
    return send("plug usb-stick " + vendor + " " + product + " " + serial + (mountPoint.empty() ? "" : " " + mountPoint));
  }

  // The right the storage filter's rights table gives that stick ("right 0").
  std::string rightOf(const std::string& vendor, const std::string& product, const std::string& serial) const {
    return send("right " + vendor + " " + product + " " + serial);
  }

  // The devices that list names; empty when the reply did not end in "end".
  std::vector<Device> list() const {
    std::vector<Device> devices;
    const std::string reply = send("list");
    if (reply != "end" && (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\nend") != 0)) return devices;
    size_t start = 0;
    for (size_t end = reply.find('\n'); end != std::string::npos; start = end + 1, end = reply.find('\n', start)) {
      std::vector<std::string> words;
      const std::string line = reply.substr(start, end - start);
      size_t from = 0;
      for (size_t space = line.find(' '); space != std::string::npos; from = space + 1, space = line.find(' ', from)) {
        words.push_back(line.substr(from, space - from));
      }
      words.push_back(line.substr(from));
      if (words.size() == 5) devices.push_back({words[0], words[1], words[2], words[3], words[4]});
    }
    return devices;
  }

  // The state list gives the device of that serial, or empty when it lists none.
  std::string stateOf(const std::string& serial) const {
    for (const Device& device : list()) {
      if (device.serial == serial) return device.state;
    }
    return "";
  }

 private:
  int open() const {
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(address.sun_path)) return -1;
    memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Reads one line, or for list every line through "end" or an error line.
  static std::string readReply(int fd, bool isList, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string received;
    for (;;) {
      if (!received.empty() && received.back() == '\n') {
        const size_t lineStart = received.rfind('\n', received.size() - 2);
        const std::string last = received.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
        if (!isList || last == "end\n" || last.compare(0, 6, "error ") == 0) {
          received.pop_back();
          return received;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "";
      pollfd wait = {fd, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[1024];
      const ssize_t size = recv(fd, buffer, sizeof(buffer), 0);
      if (size <= 0) return "";
      received.append(buffer, static_cast<size_t>(size));
    }
  }

  std::string path_;
};

}  // namespace qvp_test

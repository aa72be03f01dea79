#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/kern_control.h>
#include <sys/kern_event.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KernelControlWire.h"
#include "KernelEventSocket.h"
#include "src/util/PlatformRoot.h"

// The system calls are named in parentheses, so the call mapping of
// <sys/kern_control.h> does not apply to them. The socket and ioctl calls of the
// system domain live here; the kernel-event cases are KernelEventSocket's.

namespace kernel_control_wire {

std::string controlPath(const std::string& name) {
  if (name.empty() || name.size() >= MAX_KCTL_NAME || name == "." || name == ".." ||
      name.find('/') != std::string::npos) {
    return std::string();
  }
  return qvp::platformPath("/var/run/kernel-control/" + name);
}

}  // namespace kernel_control_wire

namespace {

using kernel_control_wire::MAX_OPTION_LENGTH;
using kernel_control_wire::Reply;
using kernel_control_wire::Request;

// Control ids are handed out by this process as names are looked up, and stay
// the same for a name while the process lives.
std::mutex g_controlsMutex;
std::map<std::string, uint32_t> g_idsByName;
std::vector<std::string> g_namesById;  // id 1 is the first entry

uint32_t controlId(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_controlsMutex);
  auto found = g_idsByName.find(name);
  if (found != g_idsByName.end()) return found->second;
  g_namesById.push_back(name);
  const uint32_t id = static_cast<uint32_t>(g_namesById.size());
  g_idsByName[name] = id;
  return id;
}

bool controlName(uint32_t id, std::string& name) {
  std::lock_guard<std::mutex> lock(g_controlsMutex);
  if (id == 0 || id > g_namesById.size()) return false;
  name = g_namesById[id - 1];
  return true;
}

// A kernel-control socket is a Unix-domain packet socket. False with errno set
// when `fd` is not one.
bool isKernelControlSocket(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t size = sizeof(domain);
  if ((getsockopt)(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
  size = sizeof(type);
  if ((getsockopt)(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return false;
  if (domain == AF_UNIX && type == SOCK_SEQPACKET) return true;
  errno = EOPNOTSUPP;
  return false;
}

int fail(int error) {
  errno = error;
  return -1;
}

// Sends one request and reads its reply into `reply` and `value` (at most `room`
// bytes of it). 0, or -1 with errno set.
int exchange(int fd, const Request& request, const void* payload, Reply& reply, void* value, size_t room) {
  std::vector<char> message(sizeof(request) + (request.operation == kernel_control_wire::SET_OPTION ? request.length : 0));
  memcpy(message.data(), &request, sizeof(request));
  if (message.size() > sizeof(request)) memcpy(message.data() + sizeof(request), payload, request.length);
  ssize_t sent;
  do {
    sent = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return fail(errno == EPIPE || errno == ECONNRESET ? ENOTCONN : errno);
  std::vector<char> answer(sizeof(Reply) + MAX_OPTION_LENGTH);
  ssize_t received;
  do {
    received = recv(fd, answer.data(), answer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return fail(errno == ECONNRESET ? ENOTCONN : errno);
  if (received < static_cast<ssize_t>(sizeof(Reply))) return fail(ENOTCONN);
  memcpy(&reply, answer.data(), sizeof(reply));
  size_t carried = static_cast<size_t>(received) - sizeof(Reply);
  if (reply.length < carried) carried = reply.length;
  if (carried > room) carried = room;
  reply.length = static_cast<uint32_t>(carried);
  if (carried > 0) memcpy(value, answer.data() + sizeof(Reply), carried);
  return 0;
}

}  // namespace

extern "C" {

int qvp_system_socket(int domain, int type, int protocol) {
  if (domain != PF_SYSTEM) return (socket)(domain, type, protocol);
  if (protocol == SYSPROTO_EVENT) return kernel_event::openSocket(type);
  if (protocol != SYSPROTO_CONTROL) return fail(EPROTONOSUPPORT);
  const int closeOnExec = type & SOCK_CLOEXEC;
  const int kind = type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (kind != SOCK_STREAM && kind != SOCK_DGRAM) return fail(EPROTOTYPE);
  // Each option call is one message and one reply, whatever the type asked for.
  return (socket)(AF_UNIX, SOCK_SEQPACKET | closeOnExec, 0);
}

int qvp_system_ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == SIOCSKEVFILT) return kernel_event::setFilter(fd, static_cast<const struct kev_request*>(argument));
  if (request != CTLIOCGINFO) return (ioctl)(fd, request, argument);
  if (!isKernelControlSocket(fd)) return fail(errno == EOPNOTSUPP || errno == ENOTSOCK ? ENOTTY : errno);
  auto* info = static_cast<struct ctl_info*>(argument);
  if (info == nullptr) return fail(EFAULT);
  if (memchr(info->ctl_name, '\0', sizeof(info->ctl_name)) == nullptr) return fail(EINVAL);
  const std::string name = info->ctl_name;
  const std::string path = kernel_control_wire::controlPath(name);
  if (path.empty()) return fail(EINVAL);
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return fail(ENOENT);
  info->ctl_id = controlId(name);
  return 0;
}

int qvp_kern_control_connect(int fd, const struct sockaddr* address, socklen_t length) {
  // A system address has its family in its second byte, where every address of
  // this system has the high byte of its family: 0.
  const auto* bytes = reinterpret_cast<const unsigned char*>(address);
  if (address == nullptr || length < 2 || bytes[1] != AF_SYSTEM) return (connect)(fd, address, length);
  struct sockaddr_ctl control;
  if (length < sizeof(control)) return fail(EINVAL);
  memcpy(&control, address, sizeof(control));
  if (control.ss_sysaddr != AF_SYS_CONTROL) return fail(EINVAL);
  if (!isKernelControlSocket(fd)) return fail(errno == EOPNOTSUPP ? EAFNOSUPPORT : errno);
  std::string name;
  if (!controlName(control.sc_id, name)) return fail(ENOENT);
  const std::string path = kernel_control_wire::controlPath(name);
  struct sockaddr_un target;
  memset(&target, 0, sizeof(target));
  target.sun_family = AF_UNIX;
  if (path.size() >= sizeof(target.sun_path)) return fail(ENAMETOOLONG);
  memcpy(target.sun_path, path.c_str(), path.size() + 1);
  if ((connect)(fd, reinterpret_cast<const struct sockaddr*>(&target), sizeof(target)) == 0) return 0;
  return fail(errno == ECONNREFUSED ? ENOENT : errno);
}

int qvp_kern_control_setsockopt(int fd, int level, int option, const void* value, socklen_t length) {
  if (level != SYSPROTO_CONTROL || !isKernelControlSocket(fd)) return (setsockopt)(fd, level, option, value, length);
  if (length > MAX_OPTION_LENGTH) return fail(EINVAL);
  if (value == nullptr && length > 0) return fail(EFAULT);
  const Request request = {kernel_control_wire::SET_OPTION, option, static_cast<uint32_t>(length)};
  Reply reply = {0, 0};
  if (exchange(fd, request, value, reply, nullptr, 0) != 0) return -1;
  return reply.error == 0 ? 0 : fail(reply.error);
}

int qvp_kern_control_getsockopt(int fd, int level, int option, void* value, socklen_t* length) {
  if (level != SYSPROTO_CONTROL || !isKernelControlSocket(fd)) return (getsockopt)(fd, level, option, value, length);
  if (length == nullptr || (value == nullptr && *length > 0)) return fail(EFAULT);
  const size_t room = *length < MAX_OPTION_LENGTH ? *length : MAX_OPTION_LENGTH;
  const Request request = {kernel_control_wire::GET_OPTION, option, static_cast<uint32_t>(room)};
  Reply reply = {0, 0};
  if (exchange(fd, request, nullptr, reply, value, room) != 0) return -1;
  if (reply.error != 0) return fail(reply.error);
  *length = reply.length;
  return 0;
}

}  // extern "C"

#include <ListeningPorts.h>
#include <NetworkDlpTestInterface.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProcessFolders.h"

namespace {

const char LISTEN_STATE[] = "0A";
// Walks of every process's descriptors: the costly part of a look-up.
std::atomic<unsigned long> g_descriptorWalks{0};
// Local addresses that a connection to 127.0.0.1 reaches, as the tables print them.
const char* const LOOPBACK_REACHING_ADDRESSES[] = {
    "0100007F",                          // 127.0.0.1
    "00000000",                          // any IPv4 address
    "00000000000000000000000000000000",  // any IPv6 address (IPv4 too unless v6-only)
    "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
};
const char IPV6_ANY_ADDRESS[] = "00000000000000000000000000000000";

bool reachesLoopback(const std::string& address) {
  for (const char* candidate : LOOPBACK_REACHING_ADDRESSES) {
    if (address == candidate) return true;
  }
  return false;
}

// A listening socket: its port and its owner.
struct Listener {
  uint16_t port;
  uid_t uid;
};

bool isOneOf(unsigned long port, const uint16_t* ports, int portCount) {
  for (int index = 0; index < portCount; ++index) {
    if (ports[index] == port) return true;
  }
  return false;
}

// The inodes of the listening IPv6 sockets that take IPv6 connections only, as
// the kernel's socket diagnostics tell them (the tables do not): such a socket
// on the any address never receives a connection to 127.0.0.1. False when they
// cannot be had.
bool v6OnlyListeners(std::set<unsigned long>& inodes) {
  const int diagnostics = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diagnostics < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof(query);
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_INET6;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = 1u << TCP_LISTEN;
  if (send(diagnostics, &query, sizeof(query), 0) != static_cast<ssize_t>(sizeof(query))) {
    close(diagnostics);
    return false;
  }
  bool complete = false;
  bool failed = false;
  alignas(nlmsghdr) char buffer[16384];
  while (!complete && !failed) {
    const ssize_t length = recv(diagnostics, buffer, sizeof(buffer), 0);
    if (length <= 0) {
      failed = true;
      break;
    }
    int left = static_cast<int>(length);
    for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) {
        complete = true;
        break;
      }
      if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        failed = header->nlmsg_type == NLMSG_ERROR;
        continue;
      }
      const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      int attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*socketInfo)));
      for (const rtattr* attribute = reinterpret_cast<const rtattr*>(socketInfo + 1);
           RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1 &&
            *static_cast<const uint8_t*>(RTA_DATA(attribute)) != 0) {
          inodes.insert(socketInfo->idiag_inode);
        }
      }
    }
  }
  close(diagnostics);
  return complete && !failed;
}

// Socket inode -> listener, for the listeners on one of `ports` in one table.
bool readTable(const char* path, const uint16_t* ports, int portCount, std::map<unsigned long, Listener>& listeners,
               std::set<unsigned long>* onAnyIpv6Address = nullptr) {
  FILE* table = fopen(path, "re");
  if (table == nullptr) return errno == ENOENT;  // no IPv6 on this host
  char buffer[512];
  bool heading = true;
  while (fgets(buffer, sizeof(buffer), table) != nullptr) {
    if (heading) {
      heading = false;
      continue;
    }
    const std::string line = buffer;
    char local[64];
    char remote[64];
    char state[8];
    unsigned uid = 0;
    unsigned long inode = 0;
    if (sscanf(line.c_str(), " %*d: %63s %63s %7s %*s %*s %*s %u %*d %lu", local, remote, state, &uid, &inode) != 5) {
      continue;
    }
    if (strcmp(state, LISTEN_STATE) != 0) continue;
    const char* colon = strrchr(local, ':');
    if (colon == nullptr) continue;
    const unsigned long port = strtoul(colon + 1, nullptr, 16);
    if (!isOneOf(port, ports, portCount)) continue;
    const std::string address(local, static_cast<size_t>(colon - local));
    if (!reachesLoopback(address)) continue;
    listeners[inode] = Listener{static_cast<uint16_t>(port), static_cast<uid_t>(uid)};
    if (onAnyIpv6Address != nullptr && address == IPV6_ANY_ADDRESS) onAnyIpv6Address->insert(inode);
  }
  fclose(table);
  return true;
}

// The processes whose descriptors name one of the sockets.
std::vector<std::pair<unsigned long, pid_t>> socketHolders(const std::map<unsigned long, Listener>& sockets) {
  std::vector<std::pair<unsigned long, pid_t>> holders;
  ++g_descriptorWalks;
  qvp_platform_detail::forEachProcess([&](pid_t pid) {
    qvp_platform_detail::forEachDescriptor(pid, [&](int folder, const char* name) {
      char target[64];
      const ssize_t length = readlinkat(folder, name, target, sizeof(target) - 1);
      if (length <= 0) return true;
      target[length] = '\0';
      unsigned long inode = 0;
      if (sscanf(target, "socket:[%lu]", &inode) != 1 || sockets.count(inode) == 0) return true;
      const std::pair<unsigned long, pid_t> holder(inode, pid);
      bool known = false;
      for (const auto& seen : holders) known = known || seen == holder;
      if (!known) holders.push_back(holder);
      return true;
    });
    return true;
  });
  return holders;
}

}  // namespace

extern "C" int tcp_loopback_listeners_of(const uint16_t* ports, int portCount, struct tcp_port_listener* listeners,
                                         int capacity) {
  std::map<unsigned long, Listener> sockets;
  if (!readTable("/proc/net/tcp", ports, portCount, sockets)) return -1;
  std::map<unsigned long, Listener> v6Sockets;
  std::set<unsigned long> v6AnyAddress;
  if (!readTable("/proc/net/tcp6", ports, portCount, v6Sockets, &v6AnyAddress)) return -1;
  // A v6-only socket on the any address holds the IPv6 port alone; asked only
  // when there is one such socket at all. Unknown, it counts as a holder.
  std::set<unsigned long> v6Only;
  if (!v6AnyAddress.empty()) v6OnlyListeners(v6Only);
  for (const auto& socket : v6Sockets) {
    if (v6AnyAddress.count(socket.first) == 0 || v6Only.count(socket.first) == 0) sockets.insert(socket);
  }
  // The tables are read once for all the ports; the descriptors of every
  // process are walked only when someone listens on one of them.
  if (sockets.empty()) return 0;
  std::vector<tcp_port_listener> found;
  std::map<unsigned long, bool> socketHasProcess;
  for (const auto& holder : socketHolders(sockets)) {
    const Listener& listener = sockets[holder.first];
    found.push_back(tcp_port_listener{listener.port, holder.second, listener.uid});
    socketHasProcess[holder.first] = true;
  }
  // A socket whose process is out of sight (another pid namespace) still holds the port.
  for (const auto& socket : sockets) {
    if (!socketHasProcess[socket.first]) found.push_back(tcp_port_listener{socket.second.port, -1, socket.second.uid});
  }
  for (size_t index = 0; index < found.size() && static_cast<int>(index) < capacity; ++index) {
    listeners[index] = found[index];
  }
  return static_cast<int>(found.size());
}

unsigned long qvp_platform::listeningPortDescriptorWalks() { return g_descriptorWalks.load(); }

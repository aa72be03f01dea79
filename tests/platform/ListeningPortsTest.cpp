#include <ListeningPorts.h>
#include <NetworkDlpTestInterface.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <string>

namespace {

// A socket of this process bound to `address` on a port of the system's choice,
// listening or not. Its port, or 0.
struct BoundSocket {
  BoundSocket(int family, const char* address, bool listening, bool v6Only = false) {
    descriptor = socket(family, SOCK_STREAM, 0);
    if (descriptor < 0) return;
    const int only = v6Only ? 1 : 0;
    if (family == AF_INET6 && setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)) != 0) return;
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
      auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
      ipv4->sin_family = AF_INET;
      if (inet_pton(AF_INET, address, &ipv4->sin_addr) != 1) return;
      length = sizeof(sockaddr_in);
    } else {
      auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
      ipv6->sin6_family = AF_INET6;
      if (inet_pton(AF_INET6, address, &ipv6->sin6_addr) != 1) return;
      length = sizeof(sockaddr_in6);
    }
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&storage), length) != 0) return;
    if (listening && listen(descriptor, 1) != 0) return;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~BoundSocket() {
    if (descriptor >= 0) close(descriptor);
  }
  int descriptor = -1;
  uint16_t port = 0;
};

// Listeners that a connection to 127.0.0.1 reaches are found with their process
// and user; others are not.
TEST(ListeningPorts, FindsTheListenersThatTheLoopbackReaches) {
  const struct {
    const char* description;
    int family;
    const char* address;
    bool listening;
    bool found;
    bool v6Only;
  } cases[] = {
      {"the loopback address", AF_INET, "127.0.0.1", true, true, false},
      {"any IPv4 address", AF_INET, "0.0.0.0", true, true, false},
      {"any IPv6 address", AF_INET6, "::", true, true, false},
      {"the mapped loopback address", AF_INET6, "::ffff:127.0.0.1", true, true, false},
      {"any IPv6 address, IPv6 only", AF_INET6, "::", true, false, true},
      {"another loopback address", AF_INET, "127.0.0.2", true, false, false},
      {"bound but not listening", AF_INET, "127.0.0.1", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const BoundSocket bound(c.family, c.address, c.listening, c.v6Only);
    if (bound.port == 0) {
      ADD_FAILURE() << "cannot bind " << c.address;
      continue;
    }
    tcp_port_listener listeners[4];
    const int count = tcp_loopback_listeners_of(&bound.port, 1, listeners, 4);
    ASSERT_EQ(count, c.found ? 1 : 0);
    if (!c.found) continue;
    EXPECT_EQ(listeners[0].pid, getpid());
    EXPECT_EQ(listeners[0].uid, geteuid());
  }
}

// A v6-only listener beside a listener on 127.0.0.1 of the same port is not
// taken for a second holder of it.
TEST(ListeningPorts, AnIpv6OnlyListenerBesideTheIpv4OneIsNoHolder) {
  const BoundSocket ipv4(AF_INET, "127.0.0.1", true);
  ASSERT_NE(ipv4.port, 0);
  const int ipv6 = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(ipv6, 0);
  const int only = 1;
  ASSERT_EQ(setsockopt(ipv6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only)), 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(ipv4.port);
  ASSERT_EQ(bind(ipv6, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(ipv6, 1), 0);
  tcp_port_listener listeners[4];
  EXPECT_EQ(tcp_loopback_listeners_of(&ipv4.port, 1, listeners, 4), 1);
  close(ipv6);
}

// The look-up reads the socket tables first: the descriptors of every process,
// costly on a busy host, are walked only for a port someone listens on.
TEST(ListeningPorts, WalksTheProcessesOnlyForAPortSomeoneListensOn) {
  const BoundSocket listening(AF_INET, "127.0.0.1", true);
  const BoundSocket silent(AF_INET, "127.0.0.1", false);
  ASSERT_NE(listening.port, 0);
  ASSERT_NE(silent.port, 0);
  tcp_port_listener listeners[4];
  const unsigned long before = qvp_platform::listeningPortDescriptorWalks();
  EXPECT_EQ(tcp_loopback_listeners_of(&silent.port, 1, listeners, 4), 0);
  EXPECT_EQ(qvp_platform::listeningPortDescriptorWalks(), before) << "no listener, no walk";
  EXPECT_EQ(tcp_loopback_listeners_of(&listening.port, 1, listeners, 4), 1);
  EXPECT_EQ(qvp_platform::listeningPortDescriptorWalks(), before + 1);
}

// Several ports are looked up in one look at the tables and one walk, each
// listener naming its port.
TEST(ListeningPorts, FindsTheListenersOfSeveralPortsInOneWalk) {
  const BoundSocket first(AF_INET, "127.0.0.1", true);
  const BoundSocket second(AF_INET6, "::", true);
  const BoundSocket silent(AF_INET, "127.0.0.1", false);
  ASSERT_TRUE(first.port != 0 && second.port != 0 && silent.port != 0);
  const uint16_t ports[] = {silent.port, second.port, first.port};
  tcp_port_listener listeners[8];
  const unsigned long before = qvp_platform::listeningPortDescriptorWalks();
  const int count = tcp_loopback_listeners_of(ports, 3, listeners, 8);
  EXPECT_EQ(qvp_platform::listeningPortDescriptorWalks(), before + 1);
  ASSERT_EQ(count, 2);
  for (int index = 0; index < count; ++index) {
    EXPECT_TRUE(listeners[index].port == first.port || listeners[index].port == second.port);
    EXPECT_EQ(listeners[index].pid, getpid());
    EXPECT_EQ(listeners[index].uid, geteuid());
  }
  EXPECT_NE(listeners[0].port, listeners[1].port);
}

// A listener shared by two processes (a child keeps it across its fork) names
// both; the count may exceed the room given.
TEST(ListeningPorts, NamesEveryProcessThatHoldsTheSocket) {
  const BoundSocket bound(AF_INET, "127.0.0.1", true);
  ASSERT_NE(bound.port, 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  tcp_port_listener one[1];
  EXPECT_EQ(tcp_loopback_listeners_of(&bound.port, 1, one, 1), 2);
  tcp_port_listener both[4];
  ASSERT_EQ(tcp_loopback_listeners_of(&bound.port, 1, both, 4), 2);
  EXPECT_TRUE((both[0].pid == getpid() && both[1].pid == child) || (both[0].pid == child && both[1].pid == getpid()));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace

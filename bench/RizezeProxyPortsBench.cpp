// The look at who listens on the network-DLP proxy's four ports, as the
// activation makes it every 20 ms while a new proxy comes up (up to 5 s):
// - nobody listens yet: the socket tables alone are read;
// - this process listens on all four: every process's descriptors are walked
//   for each port, the price of naming a holder.
// The number of processes on the host sets the second figure.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "app/RizezeProxyPorts.h"

namespace {

// Four loopback listeners on ports of the system's choice; closed again when
// `listening` is false, so that the ports are free.
std::vector<uint16_t> loopbackPorts(bool listening, std::vector<int>& sockets) {
  std::vector<uint16_t> ports;
  for (int index = 0; index < 4; ++index) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ports.push_back(ntohs(address.sin_port));
    sockets.push_back(listener);
  }
  if (!listening) {
    for (const int listener : sockets) close(listener);
    sockets.clear();
  }
  return ports;
}

void BM_CheckProxyPorts(benchmark::State& state) {
  const bool listening = state.range(0) != 0;
  std::vector<int> sockets;
  const std::vector<uint16_t> ports = loopbackPorts(listening, sockets);
  const pid_t proxy = listening ? getpid() : -1;
  for (auto _ : state) {
    const qvp::ProxyPortsCheck check = qvp::checkProxyPorts(proxy, ports);
    benchmark::DoNotOptimize(check.state);
  }
  for (const int listener : sockets) close(listener);
}
BENCHMARK(BM_CheckProxyPorts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

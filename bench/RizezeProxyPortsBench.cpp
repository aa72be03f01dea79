// The look at who listens on the network-DLP proxy's four ports, as the
// activation makes it every 20 ms while a new proxy comes up (up to 5 s):
// - nobody listens yet: the socket tables alone are read;
// - this process listens on all four: every process's descriptors are walked
//   once, the price of naming the holders.
// The number of processes on the host sets the second figure.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "app/RizezeProxyPorts.h"
#include "tests/support/LocalTcpPort.h"

namespace {

void BM_CheckProxyPorts(benchmark::State& state) {
  const bool listening = state.range(0) != 0;
  // Bound but not listening, nobody listens on them.
  std::vector<std::unique_ptr<qvp_test::LocalTcpPort>> held;
  std::vector<uint16_t> ports;
  for (int index = 0; index < 4; ++index) {
    held.emplace_back(new qvp_test::LocalTcpPort(listening));
    ports.push_back(static_cast<uint16_t>(held.back()->port()));
  }
  const pid_t proxy = listening ? getpid() : -1;
  for (auto _ : state) {
    const qvp::ProxyPortsCheck check = qvp::checkProxyPorts(proxy, ports);
    benchmark::DoNotOptimize(check.state);
  }
}
BENCHMARK(BM_CheckProxyPorts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

#pragma once

#include <chrono>
#include <thread>

namespace qvp_test {

// Polls `condition` every 10 ms until it holds or `timeoutMs` has passed; whether
// it held. For work that other threads or processes finish.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qvp_test

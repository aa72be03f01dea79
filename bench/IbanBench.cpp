// The IBAN check on the longest form the table knows (Malta, 31 characters)
// written with a blank every four, as people write them: 38 bytes to walk.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>

#include "src/dlp/cap/detect/IbanDetector.h"

namespace {

const unsigned MALTA = 8;

void BM_ValidateGroupedIban(benchmark::State& state) {
  const char* iban = "MT84 MALT 0110 0001 2345 MTLC AST0 01S";
  const std::size_t available = std::strlen(iban);
  for (auto _ : state) {
    std::size_t length = available;
    benchmark::DoNotOptimize(cf::IbanDetector::validateIban(iban, length, MALTA));
    benchmark::DoNotOptimize(length);
  }
}
BENCHMARK(BM_ValidateGroupedIban);

}  // namespace

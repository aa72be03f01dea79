// The identity-number validators at every token start of digit-dense text, where
// nearly every candidate is rejected: the cost the engine pays per position.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>

#include "tests/support/IdentifierMembers.h"

namespace {

// 8 MiB of numbers of random lengths and separators, as in a spreadsheet export.
const std::string& digitDenseText() {
  static const std::string text = [] {
    std::mt19937 random(20261215);
    const char separators[] = " \t\n,;-./";
    std::string out;
    out.reserve(8 << 20);
    while (out.size() < (8u << 20)) {
      const int digits = 4 + static_cast<int>(random() % 14);
      for (int i = 0; i < digits; ++i) out.push_back(static_cast<char>('0' + random() % 10));
      out.push_back(separators[random() % (sizeof(separators) - 1)]);
    }
    return out;
  }();
  return text;
}

void BM_IdentifierMembersAtTokenStarts(benchmark::State& state) {
  const std::string& text = digitDenseText();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t candidates = 0;
  for (auto _ : state) {
    size_t found = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') continue;
      for (const qvp_test::IdentifierMember& member : qvp_test::identifierMembers()) {
        found += member.check(bytes + i, text.size() - i, member.variant);
        ++candidates;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["ns_per_candidate"] = benchmark::Counter(
      static_cast<double>(candidates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IdentifierMembersAtTokenStarts)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every member on its own specimen: the full path of an accepted candidate.
void BM_IdentifierMembersOnTheirSpecimens(benchmark::State& state) {
  size_t candidates = 0;
  for (auto _ : state) {
    size_t found = 0;
    for (const qvp_test::IdentifierMember& member : qvp_test::identifierMembers()) {
      const auto* text = reinterpret_cast<const unsigned char*>(member.specimen);
      found += member.check(text, std::strlen(member.specimen), member.variant);
      ++candidates;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["ns_per_candidate"] = benchmark::Counter(
      static_cast<double>(candidates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IdentifierMembersOnTheirSpecimens);

}  // namespace

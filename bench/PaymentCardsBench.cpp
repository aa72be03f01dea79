// The card validator at every digit that starts a token, over 8 MiB of text dense
// with digits: card numbers (grouped and not), near misses, dates, amounts and
// long digit runs, as in an exported ledger.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/detect/dlp.h"

namespace {

std::string digitDenseText(std::size_t size) {
  static const char* const kCards[] = {"4111 1111 1111 1111", "5555555555554444", "378282246310005",
                                       "6011-1111-1111-1117", "3530111333300000", "4111111111111112"};
  std::mt19937 random(16);
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    switch (random() % 6) {
      case 0:
        text += kCards[random() % (sizeof(kCards) / sizeof(kCards[0]))];
        break;
      case 1:
        text += std::to_string(random() % 28 + 1) + "/" + std::to_string(random() % 12 + 1) + "/20" +
                std::to_string(random() % 90 + 10);
        break;
      case 2:
        text += std::to_string(random() % 100000) + "." + std::to_string(random() % 100);
        break;
      case 3:
        for (int digit = 0, count = static_cast<int>(random() % 20) + 5; digit < count; ++digit) {
          text += static_cast<char>('0' + random() % 10);
        }
        break;
      case 4:
        text += "invoice";
        break;
      default:
        text += std::to_string(random());
        break;
    }
    text += random() % 4 == 0 ? ";\n" : ", ";
  }
  text.resize(size);
  return text;
}

bool countReport(cf::ScanContext&, cf::ThreatType, const char*, const char*, unsigned long, const char*,
                 ActionType, const char*, void* userData, bool, unsigned long long, const cf::ThreatLocation&,
                 const contextual::MatchInfo&) {
  ++*static_cast<std::size_t*>(userData);
  return false;
}

void BM_CardValidatorAtEveryDigitStart(benchmark::State& state) {
  const std::string text = digitDenseText(8u << 20);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  auto policy = std::make_shared<cf::ScannerPolicy>("Cards");
  // Reported rather than blocked, so every card is looked at.
  policy->setScanCc(cf::ScannerPolicy::CC_ALL | (cf::ScannerPolicy::CC_ALL << 1));
  std::size_t reports = 0;
  cf::ScanContext context("bench", cf::PolicySet{policy}, nullptr, cf::FILE_OPERATION_TRANSFER, countReport,
                          &reports, nullptr, cf::ProcessInfo("bench"), nullptr, nullptr);
  for (auto _ : state) {
    reports = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool digitStart = bytes[i] >= '0' && bytes[i] <= '9' && (i == 0 || bytes[i - 1] < '0' || bytes[i - 1] > '9');
      if (digitStart) {
        const cf::ThreatLocation location{bytes, bytes + text.size(), bytes + i, 0, -1, -1, -1};
        benchmark::DoNotOptimize(
            dlp_is_valid_cc(bytes + i, text.size() - i, cf::ScannerPolicy::CC_ALL, context, location));
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["cards"] = static_cast<double>(reports);
}

BENCHMARK(BM_CardValidatorAtEveryDigitStart)->Unit(benchmark::kMillisecond);

}  // namespace

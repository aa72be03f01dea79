// Splitting a 50 MiB multipart message (a short text part, a large text
// attachment with CR LF lines, a small Base64 part) with the multipart filter
// alone, fed in the engine's 256 KiB reads with the chain's 64 KiB output buffer.
// Throughput is counted in message bytes. The filter holds back no more than one
// output buffer and a delimiter, whatever the size of a part.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/EnglishText.h"
#include "src/dlp/cap/MultipartMessageFilter.h"

namespace {

constexpr std::size_t MESSAGE_SIZE = 50u << 20;
constexpr std::size_t READ_SIZE = 256 * 1024;
constexpr std::size_t OUT_SIZE = 64 * 1024;

// English prose broken into CR LF lines of about 76 characters, as mail bodies are.
std::string mailLines(std::size_t size, std::uint64_t seed) {
  const std::string text = qvp_bench::englishText(size, seed);
  std::string lines;
  lines.reserve(size + size / 38);
  for (std::size_t at = 0; at < text.size(); at += 76) {
    lines.append(text, at, 76);
    lines += "\r\n";
  }
  return lines;
}

std::string makeMessage() {
  const std::string boundary = "----=_Part_1234_5678.1600000000000";
  std::string message =
      "From: sender@example.com\r\nTo: receiver@example.com\r\nSubject: large attachment\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  auto part = [&](const std::string& headers, const std::string& body) {
    message += "--" + boundary + "\r\n" + headers + "\r\n" + body + "\r\n";
  };
  part("Content-Type: text/plain\r\n", mailLines(4096, 3));
  part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"minutes.txt\"\r\n",
       mailLines(MESSAGE_SIZE - 64 * 1024, 5));
  part("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Disposition: attachment; filename=\"data.bin\"\r\n",
       std::string(48 * 1024, 'Q'));
  message += "--" + boundary + "--\r\n";
  return message;
}

void BM_MultipartMessageSplit(benchmark::State& state) {
  static const std::string message = makeMessage();
  std::vector<char> out(OUT_SIZE);
  std::uint64_t delivered = 0;
  int items = 0;
  for (auto _ : state) {
    cf::MultipartMessageFilter filter{cf::FilterSettings(cf::FilterSettings::EXTRACT_METADATA)};
    delivered = 0;
    items = 0;
    for (std::size_t offset = 0; offset < message.size(); offset += READ_SIZE) {
      const char* cursor = message.data() + offset;
      const char* end = message.data() + std::min(message.size(), offset + READ_SIZE);
      while (cursor < end) {
        cf::FilterChainState chainState;
        const int n = filter.update(cursor, end, out.data(), OUT_SIZE, chainState);
        if (n < 0) {
          state.SkipWithError("the filter failed");
          return;
        }
        if (chainState.newItem()) ++items;
        delivered += static_cast<std::uint64_t>(n);
        benchmark::DoNotOptimize(out.data());
      }
    }
    cf::FilterChainState chainState;
    while (filter.finalUpdate(out.data(), OUT_SIZE, chainState) > 0) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
  state.counters["items"] = items;
  state.counters["body_MiB"] = static_cast<double>(delivered) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_MultipartMessageSplit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

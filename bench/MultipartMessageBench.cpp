// Splitting a 50 MiB multipart message (a short text part, a large text
// attachment with CR LF lines, a small Base64 part) with the multipart filter
// alone, fed in the engine's 256 KiB reads with the chain's 64 KiB output buffer.
// Throughput is counted in message bytes. The filter holds back no more than one
// output buffer and a delimiter, whatever the size of a part.
//
// A 46 MB e-mail (a quoted-printable body and six Base64 attachments of text)
// read from its file through the whole filter chain, beside munpack unpacking the
// same file into a scratch folder in the same iteration: the counter "of_munpack"
// is the chain's speed as a fraction of munpack's when munpack too writes out
// every part, the quoted-printable text included (-t), by the processor time each
// spends (the chain's thread; munpack's user and system time), which a loaded
// machine disturbs far less than the elapsed time. "of_munpack_elapsed" is the
// same by elapsed time, and "of_munpack_attachments" compares with munpack as it
// runs by default, writing the attachments only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ChainBench.h"
#include "bench/TypedScan.h"
#include "bench/EnglishText.h"
#include "bench/ScanBench.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/MultipartMessageFilter.h"
#include "src/dlp/cap/extract/ScanProviderInterface.h"
#include "src/util/Base64.h"
#include "src/util/Process.h"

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

constexpr const char* MUNPACK = "/usr/bin/munpack";
constexpr std::size_t ATTACHMENT_COUNT = 6;
constexpr std::size_t QUOTED_BODY_TEXT = 7u << 20;
constexpr std::size_t ATTACHMENT_TEXT = 4500u << 10;

// Prose as a mail client writes it quoted-printable: accented words as escaped
// UTF-8, "=" escaped, CR LF hard breaks every few sentences and soft breaks
// keeping lines under 76 characters.
std::string quotedPrintable(std::size_t size) {
  static const char HEX[] = "0123456789ABCDEF";
  const std::string text = qvp_bench::englishText(size, 11);
  std::string encoded;
  encoded.reserve(size + size / 4);
  std::size_t line = 0;
  auto put = [&](const std::string& piece) {
    if (line + piece.size() > 75) {
      encoded += "=\r\n";
      line = 0;
    }
    encoded += piece;
    line += piece.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || i % 397 == 396) {
      encoded += "\r\n";
      line = 0;
    } else if (i % 89 == 0) {
      put("=C3=A9");
    } else if (c == '=' || c < 32 || c > 126) {
      put(std::string{'=', HEX[c >> 4], HEX[c & 15]});
    } else {
      put(std::string(1, static_cast<char>(c)));
    }
  }
  return encoded;
}

// Base64 in CR LF lines of 76 characters, as mail clients send attachments.
std::string base64Lines(const std::string& bytes) {
  std::string text;
  qvp::base64::encode(bytes.data(), bytes.size(), text, false);
  std::string encoded;
  encoded.reserve(text.size() + text.size() / 38 + 2);
  for (std::size_t at = 0; at < text.size(); at += 76) {
    encoded.append(text, at, 76);
    encoded += "\r\n";
  }
  return encoded;
}

std::string makeMailWithAttachments() {
  const std::string boundary = "=_qvp_bench_9f8e7d6c5b4a";
  std::string message =
      "From: sender@example.com\r\nTo: receiver@example.com\r\nSubject: quarterly figures\r\n"
      "Message-ID: <bench.1@example.com>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\nThis is a multi-part message.\r\n";
  message += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quotedPrintable(QUOTED_BODY_TEXT) + "\r\n";
  for (std::size_t i = 0; i < ATTACHMENT_COUNT; ++i) {
    const std::string name = "report-" + std::to_string(i + 1) + ".txt";
    std::string text = qvp_bench::englishText(ATTACHMENT_TEXT, 20 + i);
    message += "--" + boundary + "\r\nContent-Type: text/plain; name=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
               "\"\r\n\r\n" + base64Lines(text) + "\r\n";
  }
  message += "--" + boundary + "--\r\n";
  return message;
}


double secondsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs munpack on the file with its output in a new scratch folder, with the text
// parts too when `textParts` (so that it decodes the quoted-printable body as the
// chain does), then removes the folder; false when munpack did not exit with 0.
// `processorSeconds` receives munpack's user and system time.
bool unpackWithMunpack(const std::string& path, bool textParts, double& processorSeconds) {
  char folder[] = "/tmp/qvp-munpack-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  std::vector<const char*> argv = {MUNPACK, "-q"};
  if (textParts) argv.push_back("-t");
  argv.insert(argv.end(), {"-C", folder, path.c_str(), nullptr});
  const pid_t child = qvp::process::startChildProcess(argv.data(), "/dev/null");
  int status = -1;
  rusage usage{};
  if (child > 0) wait4(child, &status, 0, &usage);
  processorSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  const char* const remove[] = {"/bin/rm", "-rf", folder, nullptr};
  const pid_t remover = qvp::process::startChildProcess(remove, nullptr);
  if (remover > 0) waitpid(remover, nullptr, 0);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_MailChainBesideMunpack(benchmark::State& state) {
  if (access(MUNPACK, X_OK) != 0) {
    state.SkipWithError("munpack is missing (package mpack)");
    return;
  }
  static const std::string message = makeMailWithAttachments();
  static const std::string path = qvp_bench::temporaryFileOf("qvp-mail-bench", message);
  double chainSeconds = 0;
  double munpackSeconds = 0;
  double chainProcessorSeconds = 0;
  double munpackProcessorSeconds = 0;
  double attachmentsProcessorSeconds = 0;
  qvp_bench::CountingProvider provider("text/plain");
  for (auto _ : state) {
    provider = qvp_bench::CountingProvider("text/plain");
    const double processorStart = qvp_bench::threadSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool read = qvp_bench::readThroughChain(path, "message/rfc822", provider);
    const auto chainEnd = std::chrono::steady_clock::now();
    chainProcessorSeconds += qvp_bench::threadSeconds() - processorStart;
    double munpackProcessor = 0;
    const bool unpacked = unpackWithMunpack(path, true, munpackProcessor);
    const auto munpackEnd = std::chrono::steady_clock::now();
    double attachmentsProcessor = 0;
    if (!read || !unpacked || !unpackWithMunpack(path, false, attachmentsProcessor)) {
      state.SkipWithError(read ? "munpack failed" : "the chain failed");
      return;
    }
    munpackProcessorSeconds += munpackProcessor;
    attachmentsProcessorSeconds += attachmentsProcessor;
    const double chainTime = std::chrono::duration<double>(chainEnd - start).count();
    chainSeconds += chainTime;
    munpackSeconds += std::chrono::duration<double>(munpackEnd - chainEnd).count();
    state.SetIterationTime(chainTime);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
  state.counters["message_MB"] = static_cast<double>(message.size()) / 1e6;
  state.counters["items"] = static_cast<double>(provider.items);
  state.counters["text_MiB"] = static_cast<double>(provider.textBytes) / (1 << 20);
  const double runs = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["chain_cpu_ms"] = chainProcessorSeconds * 1000 / runs;
  state.counters["munpack_cpu_ms"] = munpackProcessorSeconds * 1000 / runs;
  state.counters["of_munpack"] = chainProcessorSeconds > 0 ? munpackProcessorSeconds / chainProcessorSeconds : 0;
  state.counters["of_munpack_elapsed"] = chainSeconds > 0 ? munpackSeconds / chainSeconds : 0;
  state.counters["of_munpack_attachments"] =
      chainProcessorSeconds > 0 ? attachmentsProcessorSeconds / chainProcessorSeconds : 0;
}

// The same message scanned whole as a job scans it, the message and every part
// typed, beside `munpack -t` (text parts too), both in processor time.
void BM_MailTypedBesideMunpack(benchmark::State& state) {
  if (access(MUNPACK, X_OK) != 0) {
    state.SkipWithError("munpack is missing (package mpack)");
    return;
  }
  static const std::string path = qvp_bench::temporaryFileOf("qvp-mail-typed-bench", makeMailWithAttachments());
  const auto runMunpack = [] {
    double seconds = 0;
    return unpackWithMunpack(path, true, seconds) ? seconds : -1.0;
  };
  qvp_bench::scanTypedBeside(state, path, runMunpack, "munpack failed", "of_munpack");
}

}  // namespace

BENCHMARK(BM_MailTypedBesideMunpack)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_MultipartMessageSplit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MailChainBesideMunpack)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

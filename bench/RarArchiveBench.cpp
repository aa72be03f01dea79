// A RAR archive of 50 text members of 1 MiB each (stored, as the test support
// writes them; made once at start-up, in the RAR 1.5-4 and the RAR5 layout) read
// from its file through the whole filter chain in the engine's 256 KiB reads, with
// a provider that only counts the text, beside `bsdtar -xO -f` writing every
// member of the same file to /dev/null in the same iteration: the counter
// "of_bsdtar" is the chain's speed as a fraction of bsdtar's. Throughput is
// counted in archive bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/ChainBench.h"
#include "bench/TypedScan.h"
#include "bench/EnglishText.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/ScanProviderInterface.h"
#include "src/util/Process.h"
#include "tests/support/RarArchiveWriter.h"

namespace {

constexpr const char* BSDTAR = "/usr/bin/bsdtar";
constexpr std::size_t MEMBER_COUNT = 50;
constexpr std::size_t MEMBER_SIZE = 1u << 20;

std::string makeArchive(qvp_test::RarFormat format) {
  std::vector<qvp_test::RarMember> members;
  for (std::size_t i = 0; i < MEMBER_COUNT; ++i) {
    members.push_back({"reports/report-" + std::to_string(i + 1) + ".txt", qvp_bench::englishText(MEMBER_SIZE, 40 + i)});
  }
  return qvp_test::writeRarArchive(format, members);
}


// Runs `bsdtar -xO -f` on the file, every member to /dev/null; false when it did
// not exit with 0.
bool extractWithBsdtar(const std::string& path) {
  const char* const argv[] = {BSDTAR, "-xO", "-f", path.c_str(), nullptr};
  const pid_t child = qvp::process::startChildProcess(argv, "/dev/null");
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// state.range(0): 4 for the RAR 1.5-4 layout, 5 for RAR5.
void BM_RarChainBesideBsdtar(benchmark::State& state) {
  if (access(BSDTAR, X_OK) != 0) {
    state.SkipWithError("bsdtar is missing (package libarchive-tools)");
    return;
  }
  const bool rar5 = state.range(0) == 5;
  static const std::string rar4Archive = makeArchive(qvp_test::RarFormat::RAR4);
  static const std::string rar5Archive = makeArchive(qvp_test::RarFormat::RAR5);
  static const std::string rar4Path = qvp_bench::temporaryFileOf("qvp-rar4-bench", rar4Archive);
  static const std::string rar5Path = qvp_bench::temporaryFileOf("qvp-rar5-bench", rar5Archive);
  const std::string& archive = rar5 ? rar5Archive : rar4Archive;
  const std::string& path = rar5 ? rar5Path : rar4Path;

  double chainSeconds = 0;
  double bsdtarSeconds = 0;
  qvp_bench::CountingProvider provider("text/plain");
  for (auto _ : state) {
    provider = qvp_bench::CountingProvider("text/plain");
    const auto start = std::chrono::steady_clock::now();
    const bool read = qvp_bench::readThroughChain(path, "application/x-rar", provider);
    const auto chainEnd = std::chrono::steady_clock::now();
    const bool extracted = extractWithBsdtar(path);
    const auto bsdtarEnd = std::chrono::steady_clock::now();
    if (!read || !extracted) {
      state.SkipWithError(read ? "bsdtar failed" : "the chain failed");
      return;
    }
    const double chainTime = std::chrono::duration<double>(chainEnd - start).count();
    chainSeconds += chainTime;
    bsdtarSeconds += std::chrono::duration<double>(bsdtarEnd - chainEnd).count();
    state.SetIterationTime(chainTime);
  }
  if (provider.items != MEMBER_COUNT) {
    state.SkipWithError("the chain did not read every member");
    return;
  }
  const double runs = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
  state.counters["archive_MB"] = static_cast<double>(archive.size()) / 1e6;
  state.counters["items"] = static_cast<double>(provider.items);
  state.counters["text_MiB"] = static_cast<double>(provider.textBytes) / (1 << 20);
  state.counters["bsdtar_ms"] = bsdtarSeconds * 1000 / runs;
  state.counters["of_bsdtar"] = chainSeconds > 0 ? bsdtarSeconds / chainSeconds : 0;
}

// The RAR 1.5-4 archive scanned whole as a job scans it, the archive and every
// member typed, beside `bsdtar -xOf` writing every member to a pipe, both in
// processor time (bsdtar's process start included).
void BM_RarTypedBesideBsdtar(benchmark::State& state) {
  if (access(BSDTAR, X_OK) != 0) {
    state.SkipWithError("bsdtar is missing (package libarchive-tools)");
    return;
  }
  static const std::string path = qvp_bench::temporaryFileOf("qvp-rar-typed-bench", makeArchive(qvp_test::RarFormat::RAR4));
  const char* const bsdtar[] = {BSDTAR, "-xOf", path.c_str(), nullptr};
  const auto runBsdtar = [&bsdtar] { return qvp_bench::runReferenceTool(bsdtar).seconds; };
  qvp_bench::scanTypedBeside(state, path, runBsdtar, "bsdtar failed", "of_bsdtar");
}

}  // namespace

BENCHMARK(BM_RarTypedBesideBsdtar)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_RarChainBesideBsdtar)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

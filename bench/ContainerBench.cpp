// The encrypted-file container over a 64 MiB file in a folder beside the
// benchmark program (the build folder), so that the disk under the build is
// the one measured against. Decryption of a container (its writes are not
// synced) is reported in bytes per second with the process's peak resident
// size; the agent needs at least 150 MB/s on one core, with a resident size
// that does not grow with the file. Encryption with the wipe of the plaintext
// is reported too, without a target: its three synced wipe passes measure the
// disk, not the code.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/PeakResident.h"
#include "src/dlp/cap/data_at_rest/EcError.h"
#include "src/dlp/cap/data_at_rest/EcFileCrypt.h"

namespace {

const size_t FILE_SIZE = 64u << 20;

ec_crypt::EcKey clientKey() {
  ec_crypt::EcKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x42 + i);
  return key;
}

// A private root in a new folder beside the program.
struct BenchFolder {
  BenchFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    std::string pattern =
        (error ? std::filesystem::path("/tmp") : program.parent_path()).string() + "/container-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return;
    dir = pattern;
    setenv("QVP_ROOT", dir.c_str(), 1);
  }
  ~BenchFolder() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
    unsetenv("QVP_ROOT");
  }
  std::string dir;
};

// Writes 64 MiB of pseudo-random bytes in 1 MiB pieces, so that the sample
// itself never weighs on the resident size.
bool writeSample(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint64_t> piece((1u << 20) / 8);
  uint64_t x = 88172645463325252ull;
  bool written = true;
  for (size_t done = 0; written && done < FILE_SIZE; done += piece.size() * 8) {
    for (uint64_t& word : piece) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    written = write(fd, piece.data(), piece.size() * 8) == static_cast<ssize_t>(piece.size() * 8);
  }
  close(fd);
  return written;
}

void BM_ContainerDecryptFile(benchmark::State& state) {
  BenchFolder folder;
  if (folder.dir.empty()) {
    state.SkipWithError("no folder beside the program");
    return;
  }
  const std::string plain = folder.dir + "/report.bin";
  const std::string container = plain + ".qvp_encrypted";
  const std::string pristine = folder.dir + "/pristine";
  const ec_crypt::EcKey key = clientKey();
  ec_crypt::EcFileCrypt crypt;
  if (!writeSample(plain)) {
    state.SkipWithError("cannot write the file");
    return;
  }
  try {
    crypt.encryptFile(plain, key, nullptr);
  } catch (const ec_crypt::EcError& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::filesystem::copy_file(container, pristine);
  const double residentBefore = qvp_bench::processPeakResidentMiB();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(plain);
    std::filesystem::copy_file(pristine, container, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    try {
      crypt.decryptFile(container, key, false);
    } catch (const ec_crypt::EcError& error) {
      state.SkipWithError(error.what());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_SIZE));
  state.counters["peak_rss_mib"] = qvp_bench::processPeakResidentMiB();
  state.counters["peak_rss_growth_mib"] = qvp_bench::processPeakResidentMiB() - residentBefore;
}
BENCHMARK(BM_ContainerDecryptFile)->Unit(benchmark::kMillisecond);

void BM_ContainerEncryptFileWithWipe(benchmark::State& state) {
  BenchFolder folder;
  if (folder.dir.empty()) {
    state.SkipWithError("no folder beside the program");
    return;
  }
  const std::string plain = folder.dir + "/report.bin";
  const std::string container = plain + ".qvp_encrypted";
  const ec_crypt::EcKey key = clientKey();
  ec_crypt::EcFileCrypt crypt;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(container);
    if (!writeSample(plain)) {
      state.SkipWithError("cannot write the file");
      return;
    }
    state.ResumeTiming();
    try {
      crypt.encryptFile(plain, key, nullptr);
    } catch (const ec_crypt::EcError& error) {
      state.SkipWithError(error.what());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_SIZE));
  state.counters["peak_rss_mib"] = qvp_bench::processPeakResidentMiB();
}
BENCHMARK(BM_ContainerEncryptFileWithWipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
